#include "toolkit/web/one_at_a_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drovek::toolkit {
namespace {

// Answers requests as a save dialog would, recording when each one's dialog
// opens and closes; `during` runs while the dialog of its request is open,
// as the dialog's loop runs other work.
struct Dialogs {
  std::vector<std::string> log;
  std::function<void(const std::string&)> during = [](const std::string&) {};
  OneAtATime<std::string> queue{[this](std::string& name) {
    log.push_back("open " + name);
    during(name);
    log.push_back("close " + name);
  }};
};

TEST(OneAtATime, RequestsComingWhileADialogIsOpenWaitForItInOrder) {
  Dialogs dialogs;
  std::vector<bool> schedule;
  dialogs.during = [&](const std::string& name) {
    if (name != "a") return;
    // Two downloads start while the first dialog is open, and the task
    // that answers is run from the dialog's loop too.
    schedule.push_back(dialogs.queue.add("b"));
    schedule.push_back(dialogs.queue.add("c"));
    dialogs.queue.answer_waiting();
  };
  EXPECT_TRUE(dialogs.queue.add("a"));
  dialogs.queue.answer_waiting();

  EXPECT_EQ(schedule, (std::vector<bool>{false, false}));
  EXPECT_EQ(dialogs.log, (std::vector<std::string>{"open a", "close a", "open b", "close b",
                                                   "open c", "close c"}));
}

TEST(OneAtATime, EachRequestIsAnsweredOnceAndTheQueueIsReadyAgain) {
  Dialogs dialogs;
  EXPECT_TRUE(dialogs.queue.add("a"));
  EXPECT_TRUE(dialogs.queue.add("b"));  // nothing is being answered yet
  dialogs.queue.answer_waiting();
  dialogs.queue.answer_waiting();  // a second scheduled run finds nothing
  EXPECT_EQ(dialogs.log, (std::vector<std::string>{"open a", "close a", "open b", "close b"}));

  dialogs.log.clear();
  EXPECT_TRUE(dialogs.queue.add("c"));
  dialogs.queue.answer_waiting();
  EXPECT_EQ(dialogs.log, (std::vector<std::string>{"open c", "close c"}));
}

// A dialog that shows and returns, and answers later through its callback,
// as GTK's file chooser does.
TEST(OneAtATime, ADialogThatAnswersLaterKeepsTheOthersWaitingUntilItHas) {
  std::vector<std::string> log;
  OneAtATime<std::string>* self = nullptr;
  OneAtATime<std::string> queue([&](std::string& name) {
    log.push_back("open " + name);
    if (name != "now") self->answer_later();
  });
  self = &queue;

  EXPECT_TRUE(queue.add("a"));
  queue.answer_waiting();
  EXPECT_FALSE(queue.add("b"));  // a's dialog is still open
  EXPECT_FALSE(queue.add("now"));
  queue.answer_waiting();  // a task scheduled earlier opens nothing more
  EXPECT_EQ(log, (std::vector<std::string>{"open a"}));

  // a's answer opens b's dialog; b's answer opens the next, which answers
  // at once, and the queue is ready again.
  queue.answered();
  EXPECT_EQ(log, (std::vector<std::string>{"open a", "open b"}));
  queue.answered();
  EXPECT_EQ(log, (std::vector<std::string>{"open a", "open b", "open now"}));
  EXPECT_TRUE(queue.add("c"));
  queue.answer_waiting();
  EXPECT_EQ(log, (std::vector<std::string>{"open a", "open b", "open now", "open c"}));
}

}  // namespace
}  // namespace drovek::toolkit
