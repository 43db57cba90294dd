#pragma once

#include "common/result.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace filebroker {

/// Which case-folding rules the user's locale asks for. Only the Turkic languages fold differently
/// (dotted and dotless i), so that is all there is to know.
enum class FoldRules { standard, turkic };

/// The rules of the locale named by LC_ALL, LC_CTYPE or LANG (the first one set and non-empty).
FoldRules foldRulesFromEnvironment();

/// "search" matching: a name matches when it contains the query, both taken under full Unicode case
/// folding for the locale and compared as canonically equivalent text (composed and decomposed
/// accents match each other), and the match begins and ends on grapheme-cluster boundaries of the
/// folded name, so a mark that stays a code point of its own still counts. Prepared once per request;
/// `matches` runs once per name. Both are refused "unavailable" when ICU fails (out of memory), rather
/// than match without folding or without boundaries.
class NameMatcher {
 public:
  [[nodiscard]] static Result<NameMatcher> make(std::string_view query, FoldRules rules);
  /// Whether `name` matches. Test the value, not the Result: `if (matcher.matches(name))` only says
  /// that matching went through.
  [[nodiscard]] Result<bool> matches(std::string_view name) const;

 private:
  NameMatcher(std::string_view query, FoldRules rules, icu::UnicodeString folded);
  bool asciiMatches(std::string_view name) const;
  Result<bool> unicodeMatches(std::string_view name) const;
  /// The cluster iterator, set on `text`; null when ICU could not make one.
  icu::BreakIterator* clustersOver(const icu::UnicodeString& text) const;

  FoldRules rules_;
  bool queryIsAscii_;
  std::string asciiQuery_;     // lower-cased, when the query is ASCII
  icu::UnicodeString folded_;  // the query's comparison form
  mutable std::unique_ptr<icu::BreakIterator> clusters_;  // made when a name first needs it
};

}  // namespace filebroker
