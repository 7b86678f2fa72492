// Branding control and the default branding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"
#include "core/LoggerInit.h"
#include "support/TestBranding.h"

using namespace GenTLCore;

namespace {

// Before any Install, GetBranding returns the default singleton, and every hook of it answers
// empty, zero or false. Each XML digest list still holds exactly one default-constructed digest
// rather than being empty.
TEST(Branding, DefaultAnswersBeforeInstallation) {
  GenTLBranding* b = GetBranding();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, &DefaultBranding::Instance());
  EXPECT_EQ(b->GetTLType(), "");
  EXPECT_EQ(b->GetIdPrefix(), "");
  EXPECT_EQ(b->GetLogLevelEnvVarName(), "");
  EXPECT_EQ(b->GetDirectProbeMarker(), '\0');
  EXPECT_FALSE(b->RelaxedParameterChecks());
  EXPECT_FALSE(b->CloseLibraryAtUnload());
  EXPECT_EQ(b->GetDefaultDiscoveryTimeout(), 0u);
  EXPECT_TRUE(b->GetDirectProbeKeys(true).empty());
  EXPECT_TRUE(b->GetDirectProbeKeys(false).empty());
  EXPECT_TRUE(b->GetStreamLookupKeys().empty());
  for (const Sha1DigestList& d : {b->GetSystemXmlSha1(), b->GetInterfaceXmlSha1(), b->GetLocalDeviceXmlSha1(),
                                  b->GetDataStreamXmlSha1(), b->GetRemoteDeviceXmlSha1()}) {
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], Sha1Digest{});
  }
}

// Brandings are shared through CountedPtr. Install drops the control's reference to the previous
// branding, which is then deleted only if nothing else owns it. Installing an empty pointer falls
// back to the default branding.
TEST(Branding, InstallReplacesAndDeletesTheOldOne) {
  // Counts deletions: both test brandings point at it, and each adds one when destroyed.
  std::atomic<int> deleted{0};
  auto* first = new qtltest::TestBranding();
  first->prefix = "FIRST";
  first->deleted = &deleted;
  auto* second = new qtltest::TestBranding();
  second->prefix = "SECOND";
  second->deleted = &deleted;

  BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>(first));
  EXPECT_EQ(GetBranding()->GetIdPrefix(), "FIRST");
  {
    CountedPtr<GenTLBranding> keep(second);
    BrandingControl::Instance()->Install(keep);
    EXPECT_EQ(deleted, 1);  // the first had no other owner
    // There are two owners here, keep and the control.
    EXPECT_EQ(keep.UseCount(), 2u);
    EXPECT_EQ(GetBranding()->GetIdPrefix(), "SECOND");
  }
  EXPECT_EQ(deleted, 1);  // the control still holds the second
  BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>());
  // The empty pointer makes the control release the second branding, whose last owner it was.
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(GetBranding(), &DefaultBranding::Instance());
}

}  // namespace

namespace {

// At unload the helpers are deleted last; anything that still asks for the
// branding then gets the default one, and no helper is built again.
void DeleteHelpersAtUnload() {
  auto* b = new qtltest::TestBranding();
  b->prefix = "GONE";
  BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>(b));
  delete BrandingControl::Instance();
  if (GetBranding() != &DefaultBranding::Instance()) _exit(2);
  if (BrandingControl::Instance() != nullptr) _exit(3);
  // LoggerInit is built here only so that DeleteInstance has an instance to delete. Once it is
  // deleted, Instance must report null rather than build a new one.
  LoggerInit::Instance();
  LoggerInit::DeleteInstance();
  if (LoggerInit::Instance() != nullptr) _exit(4);
  exit(0);  // leak checks run at exit
}

TEST(Branding, HelpersDeletedAtUnloadStayRetired) {
  // The body runs in a child process, because deleting the singletons cannot be undone in the test
  // process. Exit codes 2 to 4 tell which check failed.
  EXPECT_EXIT(DeleteHelpersAtUnload(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
