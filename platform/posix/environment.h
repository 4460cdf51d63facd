// The process's environment, read without the C library.
#pragma once

// The value of the variable `name` in the environment (environ), or nullptr.
const char* environmentValue(const char* name);
