#include "metrics/openssl_on_demand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <string>

namespace plumeter::metrics {
namespace {

using ::testing::HasSubstr;

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

TEST(OpenSSLOnDemand, LoadsOnlyALibraryWithEveryFunction) {
  // A successful load is kept for the process, after which any name is accepted.
  if (mapped(kOpenSSLLibrary)) GTEST_SKIP() << "an earlier test in this process loaded OpenSSL";

  const auto absent = LoadOpenSSL("libplumeter-absent.so.3");
  ASSERT_TRUE(absent.has_value());
  EXPECT_THAT(absent->message(), HasSubstr("cannot load OpenSSL: libplumeter-absent.so.3"));
  const auto wrong = LoadOpenSSL("libz.so.1");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(wrong->message(), "cannot load OpenSSL: libz.so.1 has no BIO_ctrl");
  EXPECT_FALSE(mapped(kOpenSSLLibrary));

  // A failure is not remembered: the next call loads the real library.
  EXPECT_EQ(LoadOpenSSL(), std::nullopt);
  EXPECT_TRUE(mapped(kOpenSSLLibrary));
  EXPECT_TRUE(mapped("libcrypto.so.3"));
  // The forwarders reach it: a client context is made and freed.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_callback(context), nullptr);
  SSL_CTX_free(context);
}

}  // namespace
}  // namespace plumeter::metrics
