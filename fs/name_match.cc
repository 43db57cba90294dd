#include "fs/name_match.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace filebroker {
namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// The form two texts are compared in: compose, fold case, decompose, fold again, recompose.
/// Folding the composed text first keeps the Turkic capitals whole: decomposed, "İ" and "Ï" would start
/// with a bare "I", which Turkic rules fold to dotless "ı", so they would no longer match "i" and "ï".
/// Folding again after decomposing reaches the marks that only fold once split off (U+0345).
/// Recomposing makes "é" and "e\u0301" the same text, while a plain "e" still does not match an
/// accented one.
icu::UnicodeString comparisonForm(std::string_view text, FoldRules rules) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) return source;
  const std::uint32_t options = rules == FoldRules::turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  icu::UnicodeString folded = nfc->normalize(source, status);
  folded.foldCase(options);
  icu::UnicodeString decomposed = nfd->normalize(folded, status);
  decomposed.foldCase(options);
  icu::UnicodeString composed = nfc->normalize(decomposed, status);
  return U_FAILURE(status) ? decomposed : composed;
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

NameMatcher::NameMatcher(std::string_view query, FoldRules rules)
    : rules_(rules), queryIsAscii_(isAscii(query)), folded_(comparisonForm(query, rules)) {
  if (queryIsAscii_) {
    asciiQuery_.resize(query.size());
    std::transform(query.begin(), query.end(), asciiQuery_.begin(), asciiLower);
  }
}

bool NameMatcher::asciiMatches(std::string_view name) const {
  auto hit = std::search(name.begin(), name.end(), asciiQuery_.begin(), asciiQuery_.end(),
                         [](char n, char q) { return asciiLower(n) == q; });
  return hit != name.end() || asciiQuery_.empty();
}

bool NameMatcher::matches(std::string_view name) const {
  // ASCII against ASCII folds the same in every locale but the Turkic ones ("I" folds to dotless i
  // there), so most names are decided without ICU.
  if (queryIsAscii_ && rules_ == FoldRules::standard && isAscii(name)) return asciiMatches(name);
  return comparisonForm(name, rules_).indexOf(folded_) >= 0;
}

}  // namespace filebroker
