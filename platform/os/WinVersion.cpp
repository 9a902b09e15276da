/*
 * Answers which Windows version and which locale the program sees. The version is a constant; the
 * locale comes from the environment, where GetThreadLocale picks the variable that counts and
 * LocaleIdOfName turns its value into a Windows id by way of the table. Whatever cannot be matched
 * ends as 0x0409, the table's id for en_US.
 */
#include "platform/os/WinVersion.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/WinError.h"

namespace win {
namespace {

struct LocaleEntry {
  const char* Name;  // language, or language_COUNTRY
  LCID Id;
};

// Language with country first; a bare language is its default sub-language.
constexpr LocaleEntry Locales[] = {
    {"ar_SA", 0x0401}, {"ar", 0x0401},    {"bg_BG", 0x0402}, {"bg", 0x0402},    {"ca_ES", 0x0403},
    {"ca", 0x0403},    {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_CN", 0x0804}, {"zh_SG", 0x1004},
    {"zh", 0x0804},    {"cs_CZ", 0x0405}, {"cs", 0x0405},    {"da_DK", 0x0406}, {"da", 0x0406},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de", 0x0407},    {"el_GR", 0x0408},
    {"el", 0x0408},    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en", 0x0409},    {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es", 0x0C0A},    {"fi_FI", 0x040B}, {"fi", 0x040B},    {"fr_FR", 0x040C}, {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},    {"he_IL", 0x040D}, {"he", 0x040D},
    {"hu_HU", 0x040E}, {"hu", 0x040E},    {"is_IS", 0x040F}, {"is", 0x040F},    {"it_IT", 0x0410},
    {"it_CH", 0x0810}, {"it", 0x0410},    {"ja_JP", 0x0411}, {"ja", 0x0411},    {"ko_KR", 0x0412},
    {"ko", 0x0412},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"nl", 0x0413},    {"nb_NO", 0x0414},
    {"nb", 0x0414},    {"no", 0x0414},    {"nn_NO", 0x0814}, {"pl_PL", 0x0415}, {"pl", 0x0415},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0816},    {"ro_RO", 0x0418}, {"ro", 0x0418},
    {"ru_RU", 0x0419}, {"ru", 0x0419},    {"hr_HR", 0x041A}, {"hr", 0x041A},    {"sk_SK", 0x041B},
    {"sk", 0x041B},    {"sq_AL", 0x041C}, {"sq", 0x041C},    {"sv_SE", 0x041D}, {"sv_FI", 0x081D},
    {"sv", 0x041D},    {"th_TH", 0x041E}, {"th", 0x041E},    {"tr_TR", 0x041F}, {"tr", 0x041F},
    {"id_ID", 0x0421}, {"id", 0x0421},    {"uk_UA", 0x0422}, {"uk", 0x0422},    {"be_BY", 0x0423},
    {"be", 0x0423},    {"sl_SI", 0x0424}, {"sl", 0x0424},    {"et_EE", 0x0425}, {"et", 0x0425},
    {"lv_LV", 0x0426}, {"lv", 0x0426},    {"lt_LT", 0x0427}, {"lt", 0x0427},    {"fa_IR", 0x0429},
    {"fa", 0x0429},    {"vi_VN", 0x042A}, {"vi", 0x042A},    {"sr_RS", 0x241A}, {"sr", 0x241A},
    {"hi_IN", 0x0439}, {"hi", 0x0439},    {"ms_MY", 0x043E}, {"ms", 0x043E},
};

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // The caller must set the size field beforehand; with any other size nothing in the record is
  // written.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19041;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}

LCID LocaleIdOfName(const char* localeName) {
  if (!localeName || !*localeName) return 0x0409;
  std::string name(localeName);
  // "de_DE.UTF-8@euro" -> "de_DE"
  std::size_t end = name.find_first_of(".@");
  if (end != std::string::npos) name.resize(end);
  std::size_t sep = name.find('_');
  // Without an underscore sep is npos and substr takes the whole name, so a bare "de" is its own
  // language.
  std::string language = name.substr(0, sep);
  // The full name is tried over the whole table before the language alone: "de_CH" gives 0x0807,
  // while "de_LU" has no entry and falls back to "de", 0x0407. "C" matches neither pass and gets
  // the default.
  for (const auto& e : Locales)
    if (name == e.Name) return e.Id;
  for (const auto& e : Locales)
    if (language == e.Name) return e.Id;
  return 0x0409;
}

LCID GetThreadLocale() {
  // The order is the precedence POSIX gives these variables. An empty one counts as unset, but the
  // first that is not empty decides even if its name is unknown: LC_ALL=C gives 0x0409 although
  // LANG says de_DE.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleIdOfName(value);
  }
  return 0x0409;
}

}  // namespace win
