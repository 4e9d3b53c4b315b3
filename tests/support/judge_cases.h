#pragma once
// Paths the launcher and tolv-tool check must judge alike, built under a folder: each with the
// verdict and the start of the message both must give (the whole text is compared between
// them). Used natively (the tool against the judge) and under Wine (the tool against the
// launcher's message boxes).
#include <string>
#include <vector>

namespace fixtures {

struct JudgeCase {
  std::string what;
  std::string path;       // UTF-8, under the folder given
  int verdict;
  std::string opening;    // the message starts with this ("" for verdict 0: no message)
};

std::vector<JudgeCase> make_judge_cases(const std::string& folder);

}  // namespace fixtures
