// Requests that each need a modal dialog, answered one at a time and in the
// order they came. A dialog's loop runs the application's other work, so a
// request can arrive, and answering can be asked for again, while a dialog
// is open: the newcomer waits for it rather than opening a dialog inside it.
// Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <utility>

namespace drovek::toolkit {

template <typename Request>
class OneAtATime {
 public:
  explicit OneAtATime(std::function<void(Request&)> answer) : answer_(std::move(answer)) {}

  // Queues `request`. True when nothing is being answered: the caller then
  // has answer_waiting() run, later, outside whatever called it; false when
  // the answering under way will come to it.
  bool add(Request request) {
    waiting_.push_back(std::move(request));
    return !answering_;
  }

  // Answers each waiting request in turn, those added meanwhile included;
  // returns at once when called while answering.
  void answer_waiting() {
    if (answering_) return;
    answering_ = true;
    while (!waiting_.empty()) {
      Request request = std::move(waiting_.front());
      waiting_.pop_front();
      answer_(request);
    }
    answering_ = false;
  }

 private:
  std::function<void(Request&)> answer_;
  std::deque<Request> waiting_;
  bool answering_ = false;
};

}  // namespace drovek::toolkit
