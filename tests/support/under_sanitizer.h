#pragma once
// Whether the test runs in a sanitizer's build, which slows the program several times. gcc says
// so with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang 14 only through __has_feature.
namespace testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

} // namespace testsupport
