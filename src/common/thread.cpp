#include "common/thread.h"

#include <pthread.h>

#include <memory>

namespace drovek {
namespace {

void* run(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

bool spawn_detached(std::function<void()> body, size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0 && pthread_attr_setstacksize(&attr, stack_size) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, run, owned.get()) == 0;
  pthread_attr_destroy(&attr);
  if (started) owned.release();  // the thread owns it now
  return started;
}

}  // namespace drovek
