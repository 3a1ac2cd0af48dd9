// Every test helper: the bench part (testsupport_bench, no Qt) and, where the test builds with
// Qt, the widget part (testsupport_qt).
#pragma once

#include "testsupport/benchsupport.h"

#if __has_include(<QWidget>)
#include "testsupport/qtsupport.h"
#endif
