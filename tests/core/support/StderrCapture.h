// Captures what the process writes to file descriptor 2 while it lives.
#pragma once

#include <string>

namespace qtltest {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  // Stops capturing (once) and returns everything written meanwhile.
  std::string Take();

 private:
  int saved_;
  int file_;
  bool done_;
  std::string text_;
};

}  // namespace qtltest
