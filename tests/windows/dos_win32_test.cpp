// The Win32 service table's own tests.
#include <gtest/gtest.h>
