#include "common/thread.h"

#include <pthread.h>

namespace drovek::detail {
namespace {

// Destroys the attributes on every way out.
struct ThreadAttributes {
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  ~ThreadAttributes() {
    if (error == 0) pthread_attr_destroy(&attr);
  }
};

}  // namespace

Result<void, OsError> start_thread(void* (*run)(void*), void* arg, size_t stack_size) {
  using Started = Result<void, OsError>;
  ThreadAttributes attributes;
  if (attributes.error != 0) return Started::failure(OsError{attributes.error});
  pthread_attr_setdetachstate(&attributes.attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) {
    if (int error = pthread_attr_setstacksize(&attributes.attr, stack_size); error != 0) {
      return Started::failure(OsError{error});
    }
  }
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes.attr, run, arg); error != 0) {
    return Started::failure(OsError{error});
  }
  return {};
}

}  // namespace drovek::detail
