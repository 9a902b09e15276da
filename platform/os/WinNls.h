// Code pages and case mapping: the kernel32 and user32 national-language calls the system
// makes, with their Windows names, constants and results. The ANSI and OEM code pages follow
// the process locale (LC_ALL, LC_CTYPE, LANG) the way Windows derives them from the system
// locale; conversions run over glibc iconv (UTF-8 is converted here directly).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/WinTypes.h"

namespace win {

// Code page numbers.
constexpr UINT CP_ACP = 0;         // the ANSI code page (GetACP)
constexpr UINT CP_OEMCP = 1;       // the OEM code page (GetOEMCP)
constexpr UINT CP_MACCP = 2;       // Macintosh Roman (10000)
constexpr UINT CP_THREAD_ACP = 3;  // the same as CP_ACP here
constexpr UINT CP_SYMBOL = 42;     // not supported
constexpr UINT CP_UTF7 = 65000;
constexpr UINT CP_UTF8 = 65001;

// MultiByteToWideChar flags.
constexpr DWORD MB_PRECOMPOSED = 0x01;    // accepted, no effect
constexpr DWORD MB_COMPOSITE = 0x02;      // accepted, no effect
constexpr DWORD MB_USEGLYPHCHARS = 0x04;  // OEM code pages: byte 0x7F gives U+2302
constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// WideCharToMultiByte flags.
constexpr DWORD WC_DISCARDNS = 0x10;           // accepted, no effect
constexpr DWORD WC_SEPCHARS = 0x20;            // accepted, no effect
constexpr DWORD WC_DEFAULTCHAR = 0x40;         // accepted, no effect
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;   // UTF-8 only
constexpr DWORD WC_COMPOSITECHECK = 0x200;     // accepted, no effect
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;  // accepted; no best-fit mapping is ever made

// Errors of these calls that WinError.h does not list.
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

constexpr int MAX_LEADBYTES = 12;
constexpr int MAX_DEFAULTCHAR = 2;

struct CPINFO {
  UINT MaxCharSize;                   // bytes of the longest character
  BYTE DefaultChar[MAX_DEFAULTCHAR];  // the default character ('?')
  BYTE LeadByte[MAX_LEADBYTES];       // lead-byte ranges (first, last), ended by two zeros
};

// The ANSI code page of the process locale: Cyrillic 1251, Central European 1250, Greek 1253,
// Turkish 1254, Hebrew 1255, Arabic 1256, Baltic 1257, Vietnamese 1258, Thai 874, Japanese
// 932, Simplified Chinese 936, Korean 949, Traditional Chinese 950, otherwise 1252. Read once.
UINT GetACP();
// The OEM code page of the process locale (437 US English and unknown locales, 850 Western
// Europe, 852, 866, 737, 857, 862, 720, 775, and the CJK, Thai and Vietnamese pages). Read once.
UINT GetOEMCP();

// The code pages of a POSIX locale name ("ru_RU.UTF-8", "sr_RS@latin", "C"); the same rules as
// GetACP and GetOEMCP, for callers that hold a locale name of their own.
UINT AnsiCodePageOfLocale(std::string_view localeName);
UINT OemCodePageOfLocale(std::string_view localeName);

// Whether the code page can be converted (CP_ACP and the other symbolic values included).
BOOL IsValidCodePage(UINT codePage);

// Size and lead bytes of a code page; FALSE with ERROR_INVALID_PARAMETER for an unknown one.
BOOL GetCPInfo(UINT codePage, CPINFO* info);

// Converts bytes in a code page to UTF-16 units.
// - cbMultiByte -1: the input ends at its terminating zero, which is converted too.
// - cchWideChar 0: nothing is written; the result is the number of units needed.
// - Otherwise the result is the number of units written, or 0 with ERROR_INSUFFICIENT_BUFFER
//   when they do not fit (the buffer may then hold a part of the text).
// - As on Windows, input that the code page does not define does not fail the call: UTF-8
//   gives U+FFFD for each maximal invalid subsequence, the 8-bit pages give the C1 control of
//   the same value for undefined bytes 0x80-0x9F and '?' for others, the multi-byte pages '?'
//   (U+30FB for 932). With MB_ERR_INVALID_CHARS such input fails with
//   ERROR_NO_UNICODE_TRANSLATION instead.
// - Failures give 0 and set the last error: ERROR_INVALID_PARAMETER (unknown code page, null
//   input, cbMultiByte 0 or below -1, negative cchWideChar, null output with cchWideChar > 0),
//   ERROR_INVALID_FLAGS (other flags than MB_ERR_INVALID_CHARS for UTF-8, UTF-7 or CJK
//   stateful pages).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByteStr, int cbMultiByte,
                        char16_t* wideCharStr, int cchWideChar);

// Converts UTF-16 units to bytes in a code page.
// - cchWideChar -1: the input ends at its terminating zero, which is converted too.
// - cbMultiByte 0: nothing is written; the result is the number of bytes needed.
// - Otherwise the result is the number of bytes written, or 0 with ERROR_INSUFFICIENT_BUFFER.
// - A character the code page cannot hold becomes defaultChar[0] when given, else the code
//   page's default character '?', and *usedDefaultChar is set TRUE (FALSE otherwise). No
//   best-fit mapping is made ('A' with a macron does not become 'A'). For UTF-8 an unpaired
//   surrogate becomes U+FFFD (EF BF BD), or fails the call with ERROR_NO_UNICODE_TRANSLATION
//   under WC_ERR_INVALID_CHARS.
// - Failures give 0 and set the last error: ERROR_INVALID_PARAMETER (unknown code page, null
//   input, cchWideChar 0 or below -1, negative cbMultiByte, null output with cbMultiByte > 0,
//   defaultChar or usedDefaultChar given for UTF-8 or UTF-7), ERROR_INVALID_FLAGS
//   (WC_ERR_INVALID_CHARS for another code page than UTF-8, any flag for UTF-8 besides it).
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wideCharStr, int cchWideChar,
                        char* multiByteStr, int cbMultiByte, const char* defaultChar,
                        BOOL* usedDefaultChar);

// Locale information by locale id (LCID). Only LOCALE_IDEFAULTANSICODEPAGE is known: the ANSI
// code page of the locale's language as Windows assigns it, as decimal digits with a
// terminating zero. Answers the characters written (with the zero), the size needed when size
// is 0, and 0 with ERROR_INVALID_FLAGS for another item or ERROR_INSUFFICIENT_BUFFER.
constexpr DWORD LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
int GetLocaleInfoA(DWORD locale, DWORD item, char* data, int size);

// Case change in place by the Unicode simple case mappings, independent of the locale; a
// surrogate pair is mapped as one character (a mapping never changes the number of units).
// The result is the number of units processed (cchLength); a null buffer gives 0.
DWORD CharUpperBuffW(char16_t* lpsz, DWORD cchLength);
DWORD CharLowerBuffW(char16_t* lpsz, DWORD cchLength);

// The simple upper- and lower-case mappings of one code point (itself when it has none).
// UTF-16 to UTF-8 for the layers' calls into Linux libraries; unpaired surrogates become
// U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

std::uint32_t UpperCaseCodePoint(std::uint32_t c);
std::uint32_t LowerCaseCodePoint(std::uint32_t c);

}  // namespace win
