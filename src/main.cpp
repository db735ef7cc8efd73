// zrn5130: set-up utility for the ZRN5130 fractional-N synthesizer.
#include "app/run.h"

int main(int argc, char** argv) {
    return zrn::run(argc, argv);
}
