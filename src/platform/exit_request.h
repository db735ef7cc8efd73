// The ways out of the program that are not errors: input that ended for good,
// a termination signal.  They stand apart from std::exception, so that a
// handler for errors on the way never takes them for one and stops them; only
// the top of the program, which knows how to leave, catches them.
#pragma once

namespace zrn {

class ExitRequest {
  public:
    virtual ~ExitRequest() = default;
    virtual const char* what() const noexcept = 0;

  protected:
    ExitRequest() = default;
    ExitRequest(const ExitRequest&) = default;
    ExitRequest& operator=(const ExitRequest&) = default;
};

}  // namespace zrn
