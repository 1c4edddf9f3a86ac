#pragma once
// Every test process runs with LORELIGHT_HOME in a fresh temporary folder and the platform plug-ins
// registered, so no test touches the user's files.

#include <QString>

namespace TestEnvironment {
// The temporary LORELIGHT_HOME of this process.
QString home();
// Empties the home folder and registers fresh plug-ins (for tests that need a clean slate).
void reset();
} // namespace TestEnvironment
