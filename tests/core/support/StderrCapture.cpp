/*
 * Redirects descriptor 2 into an anonymous temporary file on construction. On the first Take, or
 * on destruction, it restores the saved descriptor and reads back the whole file.
 */
#include "StderrCapture.h"

#include <stdio.h>
#include <unistd.h>

#include <iostream>

namespace qtltest {

StderrCapture::StderrCapture() : saved_(-1), file_(-1), done_(false) {
  std::cerr.flush();
  fflush(stderr);
  FILE* tmp = tmpfile();
  // The dup keeps the file open after fclose releases the stream.
  file_ = dup(fileno(tmp));
  fclose(tmp);
  saved_ = dup(2);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
  if (done_) return text_;
  done_ = true;
  std::cerr.flush();
  fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}

}  // namespace qtltest
