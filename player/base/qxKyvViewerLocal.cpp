/*
 * Supplies the player's captions and messages in the language of the machine, and the names and
 * formats that go with its locale. One start-up routine parses the built-in ini text into a table,
 * picks the section of the current language beside the English one, and installs a hook through
 * which translation requests reach TTrans::Translate. A lookup tries the current section, then
 * English, then falls back to what the caller passed. A separate start-up routine names the
 * system's language from a table of ids and fills the shared date, decimal and day-name settings.
 * The parsed table and its two section pointers live together: they are set in one place and
 * dropped in one place.
 */
#include "player/base/qxKyvViewerLocal.h"

#include <array>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/documents/qxLocal.h"
#include "core/os/kvSysInfo.h"
#include "core/streams/qxStream.h"
#include "platform/os/WinNlsFormats.h"

namespace kyv {

namespace {

// clang-format off
constexpr std::string_view TextTable =
    "\xEF\xBB\xBF"
    "[English]\r\n"
    "MNU:About=About KYV Player\r\n"
    "MNU:Quit=Quit KYV Player\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Close\r\n"
    "BTN:DOWNLOAD_PLAYER=Download new KYV Player\r\n"
    "BTN:VISIT_SITE=Visit Website\r\n"
    "MSG:INVALID_FILE_OPEN=File Open Error\r\n"
    "MSG:INVALID_FILE_FORMAT=Unknown File Format\r\n"
    "MSG:INVALID_FILE_VERSION=This show file is out of date and is not supported by KYV Player.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player is out of date. Download and install the new version.\r\n"
    "MSG:About=KYV Player application plays shows created in KYV Studio.\r\n"
    "\r\n"
    "[Russian]\r\n"
    "MNU:About=О программе KYV Player\r\n"
    "MNU:Quit=Выйти из KYV Player\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Закрыть\r\n"
    "BTN:DOWNLOAD_PLAYER=Загрузить новую версию KYV Player\r\n"
    "BTN:VISIT_SITE=Посетить веб-сайт\r\n"
    "MSG:INVALID_FILE_OPEN=Ошибка открытия файла\r\n"
    "MSG:INVALID_FILE_FORMAT=Неизвестный формат файла\r\n"
    "MSG:INVALID_FILE_VERSION=Этот файл слайд-шоу устарел и не поддерживается программой KYV Player.\r\n"
    "MSG:INVALID_PLAYER_VERSION=Версия KYV Player устарела. Загрузите и установите новую версию.\r\n"
    "MSG:About=KYV Player воспроизводит слайд-шоу, созданные в KYV Studio.\r\n"
    "\r\n"
    "[French]\r\n"
    "MNU:About=À propos de KYV Player\r\n"
    "MNU:Quit=Quitter KYV Player\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Fermer\r\n"
    "BTN:DOWNLOAD_PLAYER=Télécharger le nouveau KYV Player\r\n"
    "BTN:VISIT_SITE=Visiter le site Web\r\n"
    "MSG:INVALID_FILE_OPEN=Erreur d'ouverture du fichier\r\n"
    "MSG:INVALID_FILE_FORMAT=Format de fichier inconnu\r\n"
    "MSG:INVALID_FILE_VERSION=Ce fichier de diaporama est obsolète et n'est pas pris en charge par KYV Player.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player n'est plus à jour. Téléchargez et installez la nouvelle version.\r\n"
    "MSG:About=L'application KYV Player lit les diaporamas créés avec KYV Studio.\r\n"
    "\r\n"
    "[German]\r\n"
    "MNU:About=Über KYV Player\r\n"
    "MNU:Quit=KYV Player beenden\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Schließen\r\n"
    "BTN:DOWNLOAD_PLAYER=Neuen KYV Player herunterladen\r\n"
    "BTN:VISIT_SITE=Website besuchen\r\n"
    "MSG:INVALID_FILE_OPEN=Fehler beim Öffnen der Datei\r\n"
    "MSG:INVALID_FILE_FORMAT=Unbekanntes Dateiformat\r\n"
    "MSG:INVALID_FILE_VERSION=Diese Show-Datei ist veraltet und wird von KYV Player nicht unterstützt.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player ist veraltet. Laden Sie die neue Version herunter und installieren Sie sie.\r\n"
    "MSG:About=KYV Player spielt Shows ab, die mit KYV Studio erstellt wurden.\r\n"
    "\r\n"
    "[Italian]\r\n"
    "MNU:About=Informazioni su KYV Player\r\n"
    "MNU:Quit=Esci da KYV Player\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Chiudi\r\n"
    "BTN:DOWNLOAD_PLAYER=Scarica il nuovo KYV Player\r\n"
    "BTN:VISIT_SITE=Visita il sito web\r\n"
    "MSG:INVALID_FILE_OPEN=Errore durante l'apertura del file\r\n"
    "MSG:INVALID_FILE_FORMAT=Formato di file sconosciuto\r\n"
    "MSG:INVALID_FILE_VERSION=Questo file di presentazione è obsoleto e non è supportato da KYV Player.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player non è aggiornato. Scarica e installa la nuova versione.\r\n"
    "MSG:About=L'applicazione KYV Player riproduce le presentazioni create con KYV Studio.\r\n"
    "\r\n"
    "[Korean]\r\n"
    "MNU:About=KYV Player 정보\r\n"
    "MNU:Quit=KYV Player 종료\r\n"
    "BTN:Ok=확인\r\n"
    "BTN:CLOSE=닫기\r\n"
    "BTN:DOWNLOAD_PLAYER=새 KYV Player 다운로드\r\n"
    "BTN:VISIT_SITE=웹사이트 방문\r\n"
    "MSG:INVALID_FILE_OPEN=파일 열기 오류\r\n"
    "MSG:INVALID_FILE_FORMAT=알 수 없는 파일 형식\r\n"
    "MSG:INVALID_FILE_VERSION=이 쇼 파일은 오래된 형식이라 KYV Player에서 지원하지 않습니다.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player가 오래되었습니다. 새 버전을 다운로드하여 설치하십시오.\r\n"
    "MSG:About=KYV Player는 KYV Studio에서 만든 쇼를 재생하는 응용 프로그램입니다.\r\n"
    "\r\n"
    "[Nederlands]\r\n"
    "MNU:About=Over KYV Player\r\n"
    "MNU:Quit=KYV Player afsluiten\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Sluiten\r\n"
    "BTN:DOWNLOAD_PLAYER=Nieuwe KYV Player downloaden\r\n"
    "BTN:VISIT_SITE=Website bezoeken\r\n"
    "MSG:INVALID_FILE_OPEN=Fout bij het openen van het bestand\r\n"
    "MSG:INVALID_FILE_FORMAT=Onbekende bestandsindeling\r\n"
    "MSG:INVALID_FILE_VERSION=Dit showbestand is verouderd en wordt niet ondersteund door KYV Player.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player is verouderd. Download en installeer de nieuwe versie.\r\n"
    "MSG:About=KYV Player speelt shows af die met KYV Studio zijn gemaakt.\r\n"
    "\r\n"
    "[Slovenian]\r\n"
    "MNU:About=O programu KYV Player\r\n"
    "MNU:Quit=Končaj KYV Player\r\n"
    "BTN:Ok=V redu\r\n"
    "BTN:CLOSE=Zapri\r\n"
    "BTN:DOWNLOAD_PLAYER=Prenesi novi KYV Player\r\n"
    "BTN:VISIT_SITE=Obišči spletno mesto\r\n"
    "MSG:INVALID_FILE_OPEN=Napaka pri odpiranju datoteke\r\n"
    "MSG:INVALID_FILE_FORMAT=Neznana oblika datoteke\r\n"
    "MSG:INVALID_FILE_VERSION=Ta datoteka predstavitve je zastarela in je KYV Player ne podpira.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player je zastarel. Prenesite in namestite novo različico.\r\n"
    "MSG:About=KYV Player predvaja predstavitve, ustvarjene s programom KYV Studio.\r\n"
    "\r\n"
    "[Spanish]\r\n"
    "MNU:About=Acerca de KYV Player\r\n"
    "MNU:Quit=Salir de KYV Player\r\n"
    "BTN:Ok=Aceptar\r\n"
    "BTN:CLOSE=Cerrar\r\n"
    "BTN:DOWNLOAD_PLAYER=Descargar el nuevo KYV Player\r\n"
    "BTN:VISIT_SITE=Visitar el sitio web\r\n"
    "MSG:INVALID_FILE_OPEN=Error al abrir el archivo\r\n"
    "MSG:INVALID_FILE_FORMAT=Formato de archivo desconocido\r\n"
    "MSG:INVALID_FILE_VERSION=Este archivo de presentación está obsoleto y KYV Player no lo admite.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player está obsoleto. Descargue e instale la nueva versión.\r\n"
    "MSG:About=La aplicación KYV Player reproduce presentaciones creadas con KYV Studio.\r\n"
    "\r\n"
    "[Slovak]\r\n"
    "MNU:About=O programe KYV Player\r\n"
    "MNU:Quit=Ukončiť KYV Player\r\n"
    "BTN:Ok=OK\r\n"
    "BTN:CLOSE=Zavrieť\r\n"
    "BTN:DOWNLOAD_PLAYER=Stiahnuť nový KYV Player\r\n"
    "BTN:VISIT_SITE=Navštíviť webovú stránku\r\n"
    "MSG:INVALID_FILE_OPEN=Chyba pri otváraní súboru\r\n"
    "MSG:INVALID_FILE_FORMAT=Neznámy formát súboru\r\n"
    "MSG:INVALID_FILE_VERSION=Tento súbor prezentácie je zastaraný a KYV Player ho nepodporuje.\r\n"
    "MSG:INVALID_PLAYER_VERSION=KYV Player je zastaraný. Stiahnite si a nainštalujte novú verziu.\r\n"
    "MSG:About=KYV Player prehráva prezentácie vytvorené v programe KYV Studio.\r\n";
// clang-format on

struct TSubLanguage {
  // Counts only within its own row: 2 is Swiss under German and UK under English.
  std::uint32_t Id;
  std::u16string_view Name;
};

// One language by its primary id, with the variants that have a name of their own. A variant that
// is not listed goes by the row's Name, so a row needs entries only where the name differs.
struct TLanguageRow {
  std::uint32_t Primary;
  std::u16string_view Name;
  // An initializer_list does not own its elements. They last as long as the Languages array that
  // is initialized with them, so a row built inside a function and handed out from there would
  // point at entries that are gone.
  std::initializer_list<TSubLanguage> Subs;
};

// Searched from the top by Primary, first match wins, so a second row with the same id would never
// be reached. The names are not the section names of the text table: Dutch here is the section
// Nederlands there, so neither can be used to look up the other.
const TLanguageRow Languages[] = {
    {1,
     u"Arabic",
     {{1, u"Arabic (Saudi Arabia)"},
      {2, u"Arabic (Iraq)"},
      {3, u"Arabic (Egypt)"},
      {4, u"Arabic (Libya)"},
      {5, u"Arabic (Algeria)"},
      {6, u"Arabic (Morocco)"},
      {7, u"Arabic (Tunisia)"},
      {8, u"Arabic (Oman)"},
      {9, u"Arabic (Yemen)"},
      {10, u"Arabic (Syria)"},
      {11, u"Arabic (Jordan)"},
      {12, u"Arabic (Lebanon)"},
      {13, u"Arabic (Kuwait)"},
      {14, u"Arabic (U.A.E)"},
      {15, u"Arabic (Bahrain)"},
      {16, u"Arabic (Qatar)"}}},
    {2, u"Bulgarian", {}},
    {3, u"Catalan", {}},
    {4,
     u"Chinese",
     {{1, u"Chinese (Taiwan)"},
      {2, u"Chinese (PR China)"},
      {3, u"Chinese (Hong Kong)"},
      {4, u"Chinese (Singapore)"}}},
    {5, u"Czech", {}},
    {6, u"Danish", {}},
    {7,
     u"German",
     {{2, u"German (Swiss)"},
      {3, u"German (Austrian)"},
      {4, u"German (Luxembourg)"},
      {5, u"German (Liechtenstein)"}}},
    {8, u"Greek", {}},
    {9,
     u"English",
     {{1, u"English (USA)"},
      {2, u"English (UK)"},
      {3, u"English (Australian)"},
      {4, u"English (Canadian)"},
      {5, u"English (New Zealand)"},
      {6, u"English (Irish)"},
      {7, u"English (South Africa)"},
      {8, u"English (Jamaica)"},
      {9, u"English (Caribbean)"},
      {10, u"English (Belize)"},
      {11, u"English (Trinidad)"}}},
    {10, u"Spanish", {}},
    {11, u"Finnish", {}},
    {12,
     u"French",
     {{2, u"French (Belgian)"},
      {3, u"French (Canadian)"},
      {4, u"French (Swiss)"},
      {5, u"French (Luxembourg)"}}},
    {13, u"Hebrew", {}},
    {14, u"Hungarian", {}},
    {15, u"Icelandic", {}},
    {16, u"Italian", {{2, u"Italian (Swiss)"}}},
    {17, u"Japanese", {}},
    {18, u"Korean", {}},
    {19, u"Dutch", {{2, u"Dutch (Belgian)"}}},
    {20, u"Norwegian", {}},
    {21, u"Polish", {}},
    {22, u"Portugese", {{1, u"Portugese (Brazilian)"}}},
    {24, u"Romanian", {}},
    {25, u"Russian", {}},
    {26, u"Croatian", {{2, u"Serbian (Latin)"}, {3, u"Serbian (Cyrillic)"}}},
    {27, u"Slovak", {}},
    {28, u"Albanian", {}},
    {29, u"Swedish", {}},
    {30, u"Thai", {}},
    {31, u"Turkish", {}},
    {33, u"Indonesian", {}},
    {34, u"Ukrainian", {}},
    {35, u"Belarusian", {}},
    {36, u"Slovenian", {}},
    {37, u"Estonian", {}},
    {38, u"Latvian", {}},
    {39, u"Lithuanian", {}},
    {41, u"Farsi", {}},
    {42, u"Vietnamese", {}},
    {45, u"Basque", {}},
    {54, u"Afrikaans", {}},
    {56, u"Faeroese", {}},
};

// The unit's state: written by its start-up alone, read by every lookup afterwards.
std::u16string Language;
// Plain pointers: nothing of this is released at exit, when other units may already be gone.
TIniFile* Table = nullptr;
TIniSection* EnglishSection = nullptr;  // owned by Table
TIniSection* CurrentSection = nullptr;  // owned by Table; nil when the language has none

// Adapts Translate to the signature of the hook. The first argument is the hook's context, which
// is ignored because the table is reached through the variables above.
void TranslateHook(void*, std::u16string& result, const std::u16string& section,
                   const std::u16string& key, const std::u16string& def) {
  result = TTrans::Translate(section, key, def);
}

}  // namespace

namespace qxKyvViewerLocal {

// Finds the row of the primary id, then the variant within it. With 7 and 2 the answer is "German
// (Swiss)"; with 7 and 1, which has no entry, it is plain "German"; with 23, which has no row, it
// is def unchanged.
std::u16string LanguageNameOf(std::uint32_t primary, std::uint32_t sub, const std::u16string& def) {
  for (const auto& row : Languages) {
    if (row.Primary != primary) continue;
    // A row without variants skips this loop and answers with its own name.
    for (const auto& s : row.Subs)
      if (s.Id == sub) return std::u16string(s.Name);
    // Leaves here even when the variant is unknown: once the language is known, def is no longer
    // considered.
    return std::u16string(row.Name);
  }
  return def;
}

// Within this namespace the name means this function and hides the variable LanguageName, which is
// why the start-up code below calls it with its qualifier.
std::u16string LanguageName(const std::u16string& def) {
  TLocaleInfo info;
  GetSystemLocale(info);
  return LanguageNameOf(info.PrimaryLanguage, info.SubLanguage, def);
}

}  // namespace qxKyvViewerLocal

// Answers from the first section that holds the item, so a text missing in the current language
// appears in English before def is considered. Without a loaded table both sections are null and
// the fallback at the end answers.
std::u16string TTrans::Translate(const std::u16string& section, const std::u16string& key,
                                 const std::u16string& def) {
  // Items are stored under the joined name: section "BTN" and key "CLOSE" look for "BTN:CLOSE". An
  // empty section looks for the key alone, without a colon.
  const std::u16string name = section.empty() ? key : section + u":" + key;
  // The order matters: with English first, a translated text would never be reached wherever
  // English has the same item.
  for (const TIniSection* s : {CurrentSection, EnglishSection}) {
    if (!s) continue;
    if (const TIniItem* item = s->FindItem(name)) return TIniItem::ReadString(item);
  }
  // Menu captions without a translation show their key name.
  return section == u"MNU" ? key : def;
}

// The view refers to a string literal, so it stays valid for the whole run. It begins with the
// UTF-8 byte order mark, which a caller that parses the text itself has to expect.
std::string_view ViewerTextTable() {
  return TextTable;
}

// Fills settings shared with the rest of the program and keeps nothing in this unit.
// qxKyvViewerLocalFinalization does not undo it.
void LanguageNameInitialization() {
  // The present value goes in as the default, so a system language without a row leaves the
  // variable as it was.
  LanguageName = qxKyvViewerLocal::LanguageName(LanguageName);

  // These are the user's formats, while the name above comes from the system locale, so the two
  // may belong to different languages.
  const win::LocaleFormats formats = win::GetUserLocaleFormats();
  // Only the first character is kept. The check guards the index: with an empty separator the
  // earlier value stays in force.
  if (!formats.DecimalSeparator.empty()) DecimalSeparator = formats.DecimalSeparator[0];
  // The old converters go before new ones are made, so that a repeated call leaks none. A pointer
  // to a converter kept from before this call is no longer valid after it.
  FreeAndNil(LongDateConverter);
  FreeAndNil(ShortDateConverter);
  LongDateConverter = new TDateConverter(formats.LongDate);
  ShortDateConverter = new TDateConverter(formats.ShortDate);
  ShortMonthNames = formats.ShortMonthNames;
  LongMonthNames = formats.LongMonthNames;
  ShortDayNames = formats.ShortDayNames;
  LongDayNames = formats.LongDayNames;
}

// Builds the table completely before the hook is set, so that no lookup through the hook meets a
// half-loaded table. It may be called again to load afresh, for example after the language has
// changed.
void qxKyvViewerLocalInitialization() {
  // Drops the table of an earlier call, which would otherwise leak when Table is overwritten. On
  // the first call there is nothing to drop and Table is still null.
  qxKyvViewerLocalFinalization();
  Language = GetLanguageShortName();
  auto table = MakeRef<TIniFile>();
  auto text = MakeRef<TStringStream>(std::string(TextTable));
  table->LoadFromStream(text.Get());
  EnglishSection = table->ForceSection(u"English");
  // May be null, for a language without a section; Translate then skips it and goes straight to
  // English.
  CurrentSection = table->FindSection(Language);
  // Takes the table out of the local reference, which would otherwise release it at the end of
  // this function and leave both section pointers dangling. From here on Table holds it until the
  // finalization.
  Table = table.Detach();
  TranslationContext = nullptr;
  TranslationHook = &TranslateHook;
}

// Takes things down in the reverse order of the start-up: first the hook, so that no new lookup
// comes in through it, then the section pointers, then the table that owns the sections. A direct
// call of Translate afterwards still works and gives the fallback.
void qxKyvViewerLocalFinalization() {
  // A hook that other code has installed since is left in place; only this unit's own is
  // withdrawn.
  if (TranslationHook == &TranslateHook) TranslationHook = nullptr;
  EnglishSection = nullptr;
  CurrentSection = nullptr;
  FreeAndNil(Table);
}

}  // namespace kyv
