// The application manifest that postvane.exe carries: Windows reads it
// from the program's RT_MANIFEST resource 1 when it starts the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The postvane.exe of this build, beside this test program.
std::wstring programBeside() {
  std::wstring path(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"postvane.exe";
}

// The bytes of the program's manifest resource; empty when it has none.
std::string manifestOf(const std::wstring& program) {
  HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return {};
  std::string bytes;
  HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  HGLOBAL loaded = found != nullptr ? ::LoadResource(image, found) : nullptr;
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data != nullptr) bytes.assign(static_cast<const char*>(data), ::SizeofResource(image, found));
  ::FreeLibrary(image);
  return bytes;
}

// Without the manifest, Windows 10 and 11 keep the program to paths of 260
// characters and hand it the arguments and the console in the ANSI code
// page, whatever the system's settings.
TEST(Manifest, DeclaresLongPathsAndTheUtf8CodePage) {
  std::string manifest = manifestOf(programBeside());
  ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource 1 in postvane.exe";
  EXPECT_NE(manifest.find("<longPathAware "
                          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<activeCodePage "
                          "xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                          "</activeCodePage>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
      << manifest;
}

}  // namespace
