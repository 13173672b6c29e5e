// A user interface for flow tests: remembers what the flow showed and said,
// and answers questions as told.
#pragma once

#include <functional>
#include <vector>

#include "launcher/ui.h"

class RecordingUi final : public vn_launcher::UserInterface {
 public:
  void progress(const vn_launcher::PlateView& view) override { views.push_back(view); }
  void tell(const vn_launcher::Message& message) override { told.push_back(message); }
  bool retry(const vn_launcher::Message& message) override {
    asked.push_back(message);
    if (on_question) on_question();
    return answer;
  }
  bool confirm(const vn_launcher::Message& message) override {
    asked.push_back(message);
    if (on_question) on_question();
    return answer;
  }

  std::vector<vn_launcher::PlateView> views;
  std::vector<vn_launcher::Message> told;
  std::vector<vn_launcher::Message> asked;
  bool answer = false;
  std::function<void()> on_question;  // runs before each answer
};
