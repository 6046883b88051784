// What differs between the desktops' web views: how they are made lighter,
// and how a window's view is kept to its page and asks before it saves.
#pragma once

namespace drovek::toolkit {

// Once, before the toolkit starts and before any other thread runs.
void prepare_web_views();

}  // namespace drovek::toolkit
