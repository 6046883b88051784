// Requests that each need a modal dialog, answered one at a time and in the
// order they came. A dialog's loop runs the application's other work, so a
// request can arrive, and answering can be asked for again, while a dialog
// is open: the newcomer waits for it rather than opening a dialog inside it.
// A dialog that runs no loop of its own and answers later, through a
// callback, keeps the others waiting the same way until it has answered.
// Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <utility>

namespace drovek::toolkit {

template <typename Request>
class OneAtATime {
 public:
  // `answer` asks about one request. The request is answered once `answer`
  // returns, unless it called answer_later().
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
      later_ = false;
      answer_(request);
      if (later_) return;  // still answering, until answered()
    }
    answering_ = false;
  }

  // From within `answer`: its dialog stays open after it returns, and
  // answered() says when the user has answered it.
  void answer_later() { later_ = true; }

  // The request answered later has its answer: the next ones are answered.
  void answered() {
    later_ = false;
    answering_ = false;
    answer_waiting();
  }

 private:
  std::function<void(Request&)> answer_;
  std::deque<Request> waiting_;
  bool answering_ = false;
  bool later_ = false;
};

}  // namespace drovek::toolkit
