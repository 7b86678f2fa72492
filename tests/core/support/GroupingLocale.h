#pragma once

#include <locale>
#include <string>

namespace qtltest {

// Makes the global locale one that groups digits in threes with "." and
// writes "," as the decimal point, as a consumer application may; restores
// the previous one when it goes.
class GroupingLocale {
public:
  GroupingLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new Punct))) {}
  ~GroupingLocale() { std::locale::global(previous_); }
  GroupingLocale(const GroupingLocale&) = delete;
  GroupingLocale& operator=(const GroupingLocale&) = delete;

private:
  struct Punct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale previous_;
};

}  // namespace qtltest
