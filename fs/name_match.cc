#include "fs/name_match.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>

namespace filebroker {
namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// In ASCII text every position is a grapheme-cluster boundary except the one inside "\r\n".
bool asciiBoundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || text[at - 1] != '\r' || text[at] != '\n';
}

constexpr UChar32 combiningDotAbove = 0x0307;

/// Lower-cases each capital I of decomposed text as Turkish and Azeri write it: "i" when a combining dot
/// above belongs to it (only marks of other classes between them), and that dot goes, since "I" with
/// the dot is "İ"; dotless "ı" otherwise, whatever other marks it carries.
void lowerTurkicCapitalI(icu::UnicodeString& text) {
  for (std::int32_t at = text.indexOf(u'I'); at >= 0; at = text.indexOf(u'I', at + 1)) {
    std::int32_t next = at + 1;
    while (next < text.length()) {
      const UChar32 c = text.char32At(next);
      const std::uint8_t combiningClass = u_getCombiningClass(c);
      if (c == combiningDotAbove || combiningClass == 0 || combiningClass == 230) break;
      next = text.moveIndex32(next, 1);
    }
    const bool dotted = next < text.length() && text.char32At(next) == combiningDotAbove;
    if (dotted) text.remove(next, 1);
    text.setCharAt(at, dotted ? u'i' : u'\u0131');
  }
}

/// The form two texts are compared in: compose, fold case, decompose, fold again, recompose.
/// Folding again after decomposing reaches the marks that only fold once split off (U+0345).
/// Recomposing makes "é" and "e\u0301" the same text, while a plain "e" still does not match an
/// accented one.
/// Turkic folding makes "I" the capital of dotless "ı", and that holds under a mark too: "Ì" is "ı" with
/// a grave, not "ì". Folded composed, "Ì" would become "ì" whole, so under Turkic rules every capital I
/// is first decomposed from its marks and lower-cased on its own; "İ", "I\u0307" and "i" stay one text.
/// Nothing else is touched: composing again gives back the text as it was but for its capital I's.
/// ICU reports running out of memory (or missing data) through a status or a bogus string. Matching
/// with what it left behind would silently ignore case or accents, so the request is refused instead.
Result<icu::UnicodeString> comparisonForm(std::string_view text, FoldRules rules) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return BrokerError::unavailable;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (rules == FoldRules::turkic) {
    source = nfd->normalize(source, status);
    lowerTurkicCapitalI(source);
  }
  const std::uint32_t options = rules == FoldRules::turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  icu::UnicodeString folded = nfc->normalize(source, status);
  folded.foldCase(options);
  icu::UnicodeString decomposed = nfd->normalize(folded, status);
  decomposed.foldCase(options);
  // A bogus string (an allocation that failed) makes the next normalize fail, so one test covers all.
  icu::UnicodeString composed = nfc->normalize(decomposed, status);
  if (U_FAILURE(status) || composed.isBogus()) return BrokerError::unavailable;
  return composed;
}

}  // namespace

FoldRules foldRulesFromEnvironment() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (!locale) return FoldRules::standard;
  std::string_view language(locale);
  language = language.substr(0, language.find_first_of("_.@-"));
  return (language == "tr" || language == "az") ? FoldRules::turkic : FoldRules::standard;
}

Result<NameMatcher> NameMatcher::make(std::string_view query, FoldRules rules) {
  Result<icu::UnicodeString> folded = comparisonForm(query, rules);
  if (!folded) return folded.failure();
  return NameMatcher(query, rules, *std::move(folded));
}

NameMatcher::NameMatcher(std::string_view query, FoldRules rules, icu::UnicodeString folded)
    : rules_(rules), queryIsAscii_(isAscii(query)), folded_(std::move(folded)) {
  if (queryIsAscii_) {
    asciiQuery_.resize(query.size());
    std::transform(query.begin(), query.end(), asciiQuery_.begin(), asciiLower);
  }
}

bool NameMatcher::asciiMatches(std::string_view name) const {
  const auto same = [](char n, char q) { return asciiLower(n) == q; };
  for (auto from = name.begin();; ++from) {
    const auto hit = std::search(from, name.end(), asciiQuery_.begin(), asciiQuery_.end(), same);
    if (hit == name.end()) return asciiQuery_.empty();
    const auto start = static_cast<std::size_t>(hit - name.begin());
    if (asciiBoundary(name, start) && asciiBoundary(name, start + asciiQuery_.size())) return true;
    from = hit;
  }
}

icu::BreakIterator* NameMatcher::clustersOver(const icu::UnicodeString& text) const {
  if (!clusters_) {
    UErrorCode status = U_ZERO_ERROR;
    clusters_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) clusters_.reset();
    if (!clusters_) return nullptr;
  }
  clusters_->setText(text);
  return clusters_.get();
}

Result<bool> NameMatcher::unicodeMatches(std::string_view name) const {
  Result<icu::UnicodeString> folded = comparisonForm(name, rules_);
  if (!folded) return folded.failure();
  const icu::UnicodeString& text = *folded;
  std::int32_t at = text.indexOf(folded_);
  if (at < 0) return false;  // most names: no boundary is ever looked up
  // A match that starts or ends inside a cluster would take a letter without the mark that follows it
  // ("q" in "q\u0307"), or a mark without its letter.
  icu::BreakIterator* clusters = clustersOver(text);
  if (!clusters) return BrokerError::unavailable;
  for (; at >= 0; at = text.indexOf(folded_, at + 1)) {
    if (clusters->isBoundary(at) && clusters->isBoundary(at + folded_.length())) return true;
  }
  return false;
}

Result<bool> NameMatcher::matches(std::string_view name) const {
  // ASCII against ASCII folds the same in every locale but the Turkic ones ("I" folds to dotless i
  // there), so most names are decided without ICU.
  if (queryIsAscii_ && rules_ == FoldRules::standard && isAscii(name)) return asciiMatches(name);
  return unicodeMatches(name);
}

}  // namespace filebroker
