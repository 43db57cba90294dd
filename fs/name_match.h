#pragma once

#include <unicode/unistr.h>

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
/// accents match each other). Prepared once per request; `matches` runs once per name.
class NameMatcher {
 public:
  NameMatcher(std::string_view query, FoldRules rules);
  bool matches(std::string_view name) const;

 private:
  bool asciiMatches(std::string_view name) const;

  FoldRules rules_;
  bool queryIsAscii_;
  std::string asciiQuery_;     // lower-cased, when the query is ASCII
  icu::UnicodeString folded_;  // the query's comparison form
};

}  // namespace filebroker
