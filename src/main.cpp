// zrn5130: set-up utility for the ZRN5130 fractional-N synthesizer.
#include "app/run.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    // A run that a signal ended has been wound down in order; the signal's
    // own default action ends it.
    return zrn::end_as_signalled(zrn::run(argc, argv));
}
