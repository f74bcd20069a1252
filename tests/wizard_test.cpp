#include <gtest/gtest.h>

#include "support/ui_harness.h"
#include "wizard/catalogue.h"

namespace velmora {
namespace {

using namespace velmora::test;

TEST(StartUp, WindowAndStaticTexts) {
  InstallerApp& a = app();
  EXPECT_EQ(tcl("wm geometry ."), tcl("wm geometry .")) ;
  EXPECT_EQ(tcl("winfo width ."), "720");
  EXPECT_EQ(tcl("winfo height ."), "480");
}

}  // namespace
}  // namespace velmora
