// The check a start makes on Linux before it becomes a shell.
#pragma once

#include <string_view>

#include "desktop/single_instance.h"

namespace drovek::toolkit {

// Hands over to the shell of this user that holds `app_id` on the session
// bus and runs the file `shell_executable` (by device and inode): asks it to
// open its panel, or only whether it answers (Handover::Nothing); whether it
// did. False when no such shell answered within the start's deadline: this
// start is to become a shell, which claims the name itself. A bus that
// stopped answering is given up on, for this process and the programs it
// becomes or starts. Main thread only.
bool hand_over_to_running_shell(std::string_view app_id, const char* shell_executable,
                                Handover handover);

}  // namespace drovek::toolkit
