// The program as a whole: options in, exit status out.
#pragma once

namespace zrn {

int run(int argc, char** argv);

}  // namespace zrn
