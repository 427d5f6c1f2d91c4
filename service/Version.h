// The version of the system's programs: the one number that orvane-sql
// --version prints and that the Windows executables carry in their version
// resource (the resource scripts include this file, so it holds only
// preprocessor definitions).
#pragma once

#define ORVANE_VERSION_MAJOR 1
#define ORVANE_VERSION_MINOR 0
#define ORVANE_VERSION_TEXT "1.0"
