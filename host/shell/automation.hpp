#pragma once
// Whole-app tests drive the real window with WebKitWebDriver. Only a test
// build (STORYREEL_TEST_BUILD) can turn this on; in a release build the
// request is ignored, so no page can ever be driven from outside.

namespace storyreel::shell {

// Call before run(): the next main window allows WebKit automation.
void request_automation();

}  // namespace storyreel::shell
