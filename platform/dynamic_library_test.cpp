/*
 * Runs the loader calls against the installed OpenSSL libraries and the test program itself,
 * covering load, lookup and release, then the way back from an address to its file.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace {

TEST(DynamicLibrary, LoadFindAndFree) {
  struct Case {
    const char* library;
    const char* symbol;
    bool loads;
    bool found;
  };
  // SSL_new is missing through libcrypto because a lookup covers the library and what it depends
  // on, and libssl is the one that depends on libcrypto.
  const Case cases[] = {
      {"libcrypto.so.3", "OpenSSL_version_num", true, true},
      {"libcrypto.so.3", "SSL_new", true, false},  // lives in the other library
      {"libssl.so.3", "SSL_new", true, true},
      {"libssl.so.3", "", true, false},
      {"/nonexistent/libssl.so.3", "SSL_new", false, false},
      {"", "SSL_new", false, false},
      {nullptr, "SSL_new", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library != nullptr ? c.library : "(null)");
    plat::HMODULE module = plat::LoadLibrary(c.library);
    EXPECT_EQ(module != nullptr, c.loads);
    // Also run when the load failed: a null module must give null, and FreeLibrary false.
    EXPECT_EQ(plat::GetProcAddress(module, c.symbol) != nullptr, c.found) << c.symbol;
    EXPECT_EQ(plat::FreeLibrary(module), c.loads);
  }
  EXPECT_EQ(plat::GetProcAddress(nullptr, "SSL_new"), nullptr);
}

}  // namespace

namespace {

TEST(DynamicLibrary, ModuleFileNameOfTellsWhichFileHoldsAnAddress) {
  plat::HMODULE crypto = plat::LoadLibrary("libcrypto.so.3");
  ASSERT_NE(crypto, nullptr);
  const std::string library = plat::ModuleFileNameOf(plat::GetProcAddress(crypto, "OpenSSL_version_num"));
  EXPECT_EQ(library.front(), '/');
  EXPECT_NE(library.find("libcrypto.so.3"), std::string::npos) << library;
  plat::FreeLibrary(crypto);
  // Static, so it lies in the program's own image; a stack variable would belong to no loaded
  // file.
  static int here = 0;
  const std::string program = plat::ModuleFileNameOf(&here);
  EXPECT_EQ(program.substr(program.rfind('/') + 1), "platform_test");
  EXPECT_EQ(plat::ModuleFileNameOf(nullptr), "");
}

}  // namespace
