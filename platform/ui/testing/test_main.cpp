// The main of the Qt test programs (linked from this library in place of
// GoogleTest's own).
#include "platform/ui/testing/qt_test_main.h"

int main(int argc, char** argv) { return cvd::ui::testing::CvdQtTestMain(argc, argv); }
