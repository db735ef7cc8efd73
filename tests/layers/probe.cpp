// Compiled by the layer tests against one layer's include root: it includes
// the one header the test names.
#include ZRN_PROBE_HEADER

int main() { return 0; }
