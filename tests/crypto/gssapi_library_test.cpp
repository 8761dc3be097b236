#include "crypto/gssapi_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace proxytest {
namespace {

TEST(Gssapi, MissingLibraryIsAClearError) {
  const std::string saved = GssapiLibraryName;
  GssapiLibraryName = "libgssapi-missing.so.9";
  EXPECT_NE(GssapiUnavailableReason().find("Kerberos (GSSAPI) is not available"),
            std::string::npos);
  EXPECT_THROW(TGssapiContext("HTTP@localhost"), EGssapiError);
  GssapiLibraryName = saved;
}

TEST(Gssapi, NoTicketIsNamed) {
  ASSERT_EQ(setenv("KRB5CCNAME", "FILE:/nonexistent/proxytest-no-ccache", 1), 0);
  ASSERT_EQ(setenv("KRB5_CONFIG", "/dev/null", 1), 0);
  const std::string reason = GssapiUnavailableReason();
  EXPECT_EQ(reason.rfind("no Kerberos ticket", 0), 0u) << reason;
}

}  // namespace
}  // namespace proxytest
