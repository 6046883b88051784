#include "toolkit/web_view.h"

namespace drovek::toolkit {

// WKWebView has no acceleration policy to choose.
void prepare_web_views() {}

}  // namespace drovek::toolkit
