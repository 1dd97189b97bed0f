// The test programs' precompiled header: the project's plus GoogleTest.
#include "pch.hpp"

#include <gtest/gtest.h>
