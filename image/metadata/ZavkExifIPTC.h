// IPTC-NAA datasets (Information Interchange Model) of a JPEG file's Photoshop resource block,
// answered as text, text lists, dates and small enumerations. Read only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/TRef.h"
#include "core/base/kvExceptions.h"
#include "core/containers/qxLists.h"
#include "core/containers/qxStrings.h"
#include "core/streams/qxStream.h"

namespace kyv {

using TStringDynArray = std::vector<std::u16string>;

class EInvalidIPTCData : public Exception {
 public:
  using Exception::Exception;
};

enum TIPTCPriority : std::uint8_t {
  ipTagMissing,
  ipLowest,
  ipVeryLow,
  ipLow,
  ipNormal,
  ipNormalHigh,
  ipHigh,
  ipVeryHigh,
  ipHighest,
  ipUserDefined,
  ipReserved
};

// 1..99 are answered as they are; only 1..4 have names.
enum TIPTCActionAdvised : std::uint8_t {
  iaTagMissing = 0,
  iaObjectKill = 1,
  iaObjectReplace = 2,
  iaObjectAppend = 3,
  iaObjectReference = 4
};

// The ordinal is the upper-case character of the dataset.
enum TIPTCImageOrientation : std::uint8_t {
  ioTagMissing = 0,
  ioLandscape = 'L',
  ioPortrait = 'P',
  ioSquare = 'S'
};

class TIPTCData;
class TIPTCSection;

class TIPTCTag : public TRefObject {
 public:
  TIPTCTag(TIPTCSection* section, std::uint8_t id) : ID(id), Section(section) {}

  // Data := size bytes from the stream (zeros where the stream ends first).
  void LoadData(std::int32_t size, TStream* stream);
  // The bytes as text: UTF-8 when the owning data say so, else the ANSI code page.
  std::u16string DecodeText() const;
  // The decimal value of the numeric envelope datasets, otherwise DecodeText.
  std::u16string AsString() const;

  std::vector<std::uint8_t> Data;
  std::int32_t DataSize = 0;
  std::uint8_t ID;
  // The owning section, or nil once the tag is taken out of it.
  TIPTCSection* Section;

 protected:
  void Dispose() override;
};

class TIPTCSection;

class TEnumerator1 {
 public:
  explicit TEnumerator1(TIPTCSection* section) : Section(section) {}
  bool MoveNext();
  TIPTCTag* GetCurrent() const;

  std::int32_t Index = -1;
  TIPTCSection* Section;
};

// One IIM record: its datasets in stored order.
class TIPTCSection : public TRefObject {
 public:
  TIPTCSection(TIPTCData* owner, std::uint8_t id);

  std::int32_t Count() const { return Tags->Count(); }
  TIPTCTag* Tag(std::int32_t index) const { return static_cast<TIPTCTag*>(Tags->Get(index)); }

  TIPTCTag* Add(std::uint8_t dataset);
  // The index must lie in 0..Count (assertion).
  TIPTCTag* Insert(std::int32_t index, std::uint8_t dataset);
  void Delete(std::int32_t index);
  void Clear();
  // The first tag of the dataset, or nil.
  TIPTCTag* Find(std::uint8_t dataset) const;
  TEnumerator1 GetEnumerator() { return TEnumerator1(this); }

  // DecodeText of the first tag of the dataset; empty when there is none.
  std::u16string GetString(std::uint8_t dataset) const;
  // AsString of every tag of the dataset, in stored order.
  TStringDynArray GetValues(std::uint8_t dataset) const;
  void AddValuesTo(TStringsHolder& dest, std::uint8_t dataset) const;
  // Lines names[i] + "=" + values[i], the shorter list padded with empty strings.
  void AddPairsTo(std::uint8_t namesDataset, std::uint8_t valuesDataset,
                  TStringsHolder& dest) const;
  TIPTCPriority GetPriority(std::uint8_t dataset) const;

  // The tags are in ascending dataset order, so a search may stop early.
  bool DefinitelySorted = true;
  std::uint8_t ID;
  bool Modified = false;
  TIPTCData* Owner;
  TRef<TList> Tags;

 protected:
  void Dispose() override;
};

class TIPTCData : public TRefObject {
 public:
  TIPTCData();

  // Never raises: anything that is not a JPEG file with a readable IPTC block leaves the data
  // empty.
  void LoadFromJPEG(TStream* stream);
  // Reads datasets from the stream's position; raises EInvalidIPTCData or the stream read error,
  // keeping the datasets read before. A dataset larger than what is left ends the data quietly.
  void LoadFromStream(TStream* stream);
  void Clear();
  bool IsEmpty() const;

  TIPTCSection* Section(std::int32_t record) const { return Sections[record - 1].Get(); }

  std::u16string GetApplicationString(std::uint8_t dataset) const {
    return Section(2)->GetString(dataset);
  }
  TStringDynArray GetRepeatableStrings(std::uint8_t dataset) const {
    return Section(2)->GetValues(dataset);
  }
  void GetBylineValues(TStringsHolder& dest) const;
  void GetContentLocationValues(TStringsHolder& dest) const;
  void GetKeywords(TStringsHolder& dest) const;
  // The date serial (days since 30 December 1899) of a CCYYMMDD dataset; 0 when missing or
  // invalid. packedIndex = record + 256 * dataset.
  double GetDate(std::int32_t packedIndex) const;

  // Record 1.
  std::u16string Destination() const { return Section(1)->GetString(5); }
  std::u16string ServiceIdentifier() const { return Section(1)->GetString(30); }
  std::u16string EnvelopeNumberString() const { return Section(1)->GetString(40); }
  std::u16string ProductID() const { return Section(1)->GetString(50); }
  TIPTCPriority EnvelopePriority() const { return Section(1)->GetPriority(60); }
  double DateSent() const { return GetDate(1 + 256 * 70); }
  std::u16string UNOCode() const { return Section(1)->GetString(100); }
  // Record 2.
  std::u16string ObjectTypeRef() const { return Text2(3); }
  std::u16string ObjectAttributeRef() const { return Text2(4); }
  std::u16string ObjectName() const { return Text2(5); }
  std::u16string EditStatus() const { return Text2(7); }
  TIPTCPriority Urgency() const { return Section(2)->GetPriority(10); }
  TStringDynArray SubjectRefs() const { return GetRepeatableStrings(12); }
  std::u16string CategoryCode() const { return Text2(15); }
  TStringDynArray SupplementaryCategories() const { return GetRepeatableStrings(20); }
  std::u16string FixtureIdentifier() const { return Text2(22); }
  TStringDynArray Keywords() const { return GetRepeatableStrings(25); }
  TStringDynArray ContentLocationCodes() const { return GetRepeatableStrings(26); }
  TStringDynArray ContentLocationNames() const { return GetRepeatableStrings(27); }
  double ReleaseDate() const { return GetDate(2 + 256 * 30); }
  double ExpirationDate() const { return GetDate(2 + 256 * 37); }
  std::u16string SpecialInstructions() const { return Text2(40); }
  TIPTCActionAdvised ActionAdvised() const;
  double DateCreated() const { return GetDate(2 + 256 * 55); }
  double DigitalCreationDate() const { return GetDate(2 + 256 * 62); }
  std::u16string OriginatingProgram() const { return Text2(65); }
  std::u16string ProgramVersion() const { return Text2(70); }
  std::u16string ObjectCycleCode() const { return Text2(75); }
  TStringDynArray Bylines() const { return GetRepeatableStrings(80); }
  TStringDynArray BylineTitles() const { return GetRepeatableStrings(85); }
  std::u16string City() const { return Text2(90); }
  std::u16string SubLocation() const { return Text2(92); }
  std::u16string ProvinceOrState() const { return Text2(95); }
  std::u16string CountryCode() const { return Text2(100); }
  std::u16string CountryName() const { return Text2(101); }
  std::u16string OriginalTransmissionRef() const { return Text2(103); }
  std::u16string Headline() const { return Text2(105); }
  std::u16string Credit() const { return Text2(110); }
  std::u16string Source() const { return Text2(115); }
  std::u16string CopyrightNotice() const { return Text2(116); }
  TStringDynArray Contacts() const { return GetRepeatableStrings(118); }
  std::u16string CaptionOrAbstract() const { return Text2(120); }
  TStringDynArray WritersOrEditors() const { return GetRepeatableStrings(122); }
  std::u16string ImageTypeCode() const { return Text2(130); }
  TIPTCImageOrientation ImageOrientation() const;
  std::u16string LanguageIdentifier() const { return Text2(135); }
  std::u16string AudioTypeCode() const { return Text2(150); }

  bool AlwaysAssumeUTF8Encoding = false;
  std::array<TRef<TIPTCSection>, 9> Sections;  // records 1..9
  bool UTF8Encoded = true;

 protected:
  void Dispose() override;

 private:
  std::u16string Text2(std::uint8_t dataset) const { return Section(2)->GetString(dataset); }
  void ReadDatasets(TStream* stream);
};

// The first string without the characters below 33 at both ends; empty for an empty array.
std::u16string IPTCFirstValue(const TStringDynArray& values);

}  // namespace kyv
