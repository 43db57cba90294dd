#include "fs/name_match.h"
#include "fs/utf8.h"

#include <unicode/uclean.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace filebroker {
namespace {

struct MatchCase {
  const char* query;
  const char* name;
  FoldRules rules;
  bool expected;
};

constexpr FoldRules standard = FoldRules::standard;
constexpr FoldRules turkic = FoldRules::turkic;

// Names and queries are UTF-8; escapes keep composed and decomposed forms apart on the page.
const MatchCase matchCases[] = {
    // Substring, ignoring ASCII case both ways.
    {"report", "Annual-REPORT.pdf", standard, true},
    {"REPORT", "annual-report.pdf", standard, true},
    {"rEpOrT", "RePoRt", standard, true},
    {"report", "repor", standard, false},
    {"x", "abc", standard, false},
    {".", ".hidden", standard, true},
    {"abc", "abc", standard, true},
    // Full case folding: sharp s is "ss", both ways, and mixed with other letters.
    {"STRASSE", "stra\u00dfe", standard, true},
    {"stra\u00dfe", "STRASSE", standard, true},
    {"stra\u00dfe", "Hauptstrasse 1", standard, true},
    {"ss", "gro\u00df", standard, true},
    // Non-ASCII letters fold too.
    {"\u00c9T\u00c9", "\u00e9t\u00e9.txt", standard, true},
    {"\u00e9t\u00e9", "\u00c9T\u00c9.txt", standard, true},
    {"k", "\u212a", standard, true},  // Kelvin sign folds to k
    // Canonical equivalence: composed and decomposed accents are the same text.
    {"\u00e9", "caf" "e\u0301", standard, true},
    {"e\u0301", "caf\u00e9", standard, true},
    {"E\u0301", "caf\u00e9", standard, true},
    {"\u00c9", "caf" "e\u0301", standard, true},
    // ... but a letter without its accent is another letter.
    {"e", "caf\u00e9", standard, false},
    {"e", "caf" "e\u0301", standard, false},
    {"cafe", "caf\u00e9", standard, false},
    {"\u00e9", "cafe", standard, false},
    // Greek: final and medial sigma and capital sigma are one letter.
    {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", standard, true},
    {"\u03bf\u03b4\u03bf\u03c3", "\u03bf\u03b4\u03bf\u03c2", standard, true},
    {"\u03c2", "\u03a3\u03a3", standard, true},
    // Dotted and dotless i: under standard rules I is the capital of i.
    {"I", "i", standard, true},
    {"i", "I", standard, true},
    {"FILE", "file", standard, true},
    {"I", "\u0131", standard, false},
    // Under Turkic rules, I is the capital of dotless i and dotted capital I the capital of i.
    {"I", "\u0131", turkic, true},
    {"\u0131", "I", turkic, true},
    {"\u0130", "i", turkic, true},
    {"i", "\u0130", turkic, true},
    {"I", "i", turkic, false},
    {"i", "I", turkic, false},
    {"\u0130", "\u0131", turkic, false},
    {"\u0130STANBUL", "istanbul", turkic, true},
    {"FILE", "file", turkic, false},
    {"F\u0130LE", "file", turkic, true},
    {"\u0130", "I\u0307", turkic, true},  // capital dotted I stored decomposed
    // Other letters fold as usual under Turkic rules (an accented capital I does not:
    // TurkicCapitalIUnderAMarkIsDotless).
    {"ABC", "abc", turkic, true},
    {"STRASSE", "stra\u00dfe", turkic, true},
};

// A match begins and ends on grapheme-cluster boundaries of the folded, composed name: a mark that has
// no precomposed form with its letter still counts, whichever order the marks come in.
const MatchCase clusterCases[] = {
    // A letter does not find itself with a mark it cannot be composed with.
    {"q", "q\u0307", standard, false},
    {"x", "x\u0301", standard, false},
    {"n", "n\u0308", standard, false},
    {"\u0435", "\u0435\u0301", standard, false},  // Cyrillic ie, with a stress mark
    {"\u05d0", "\u05d0\u05b7", standard, false},  // Hebrew alef, with patah
    // An accented query does not find the letter with an extra mark, in either order of the marks.
    {"\u00e9", "e\u0301\u0303", standard, false},
    {"\u1eb9", "e\u0323\u0301", standard, false},
    {"\u1eb9", "e\u0301\u0323", standard, false},
    // The whole cluster finds itself, case folded and in either encoding.
    {"q\u0307", "Q\u0307.txt", standard, true},
    {"\u0435\u0301", "\u0415\u0301\u0436", standard, true},
    {"e\u0323\u0301", "\u1eb9\u0301", standard, true},
    {"\u1eb9\u0301", "e\u0301\u0323", standard, true},
    // A later occurrence on boundaries still counts after an earlier one inside a cluster.
    {"q", "q\u0307 q", standard, true},
    {"q", "q\u0307 Q\u0307", standard, false},
    // Capital I with dot above folds to "i" and a combining dot outside the Turkic languages.
    {"i", "\u0130", standard, false},
    {"istanbul", "\u0130stanbul", standard, false},
    {"i\u0307", "\u0130stanbul", standard, true},
    {"\u0130", "i\u0307", standard, true},
    {"istanbul", "\u0130stanbul", turkic, true},
    // A query that begins with a combining mark finds only a mark that begins a cluster.
    {"\u0301", "e\u0301", standard, false},
    {"\u0301", "\u0301x", standard, true},
    {"\u0307", "q\u0307", standard, false},
    // Emoji: a modifier, a joined sequence and a flag are one cluster each.
    {"\U0001F44D", "\U0001F44D\U0001F3FD", standard, false},
    {"\U0001F44D\U0001F3FD", "ok\U0001F44D\U0001F3FD", standard, true},
    {"\U0001F44D", "\U0001F44D-\U0001F44D\U0001F3FD", standard, true},
    {"\U0001F469", "\U0001F469\u200D\U0001F4BB", standard, false},
    {"\U0001F1EA\U0001F1FA", "\U0001F1F8\U0001F1EA\U0001F1FA\U0001F1F8", standard, false},
    {"\U0001F1FA\U0001F1F8", "\U0001F1F8\U0001F1EA\U0001F1FA\U0001F1F8", standard, true},
    // Boundaries are those of the folded name: a letter whose folding expands is matched piece by piece.
    {"s", "\u00df", standard, true},
    {"\u03b1", "\u1fb3", standard, true},  // alpha with ypogegrammeni folds to alpha iota
    // In ASCII the one cluster of two characters is "\r\n".
    {"\n", "a\r\nb", standard, false},
    {"a\r", "a\r\nb", standard, false},
    {"\r\n", "a\r\nb", standard, true},
    {"\n", "a\n", standard, true},
    {"\n", "a\r\n\n", standard, true},
    {"\r", "\r\r\n", standard, true},
    {"\r", "a\r\n", standard, false},
};

void expectOutcomes(std::span<const MatchCase> cases) {
  for (const MatchCase& c : cases) {
    const std::string shown = std::string("query \"") + c.query + "\" name \"" + c.name + "\" rules " +
                              (c.rules == turkic ? "turkic" : "standard");
    Result<NameMatcher> matcher = NameMatcher::make(c.query, c.rules);
    ASSERT_TRUE(matcher) << shown;
    Result<bool> matched = matcher->matches(c.name);
    ASSERT_TRUE(matched) << shown;
    EXPECT_EQ(*matched, c.expected) << shown;
  }
}

TEST(NameMatcher, MatchesAsDocumented) { expectOutcomes(matchCases); }

TEST(NameMatcher, MatchesOnlyWholeGraphemeClusters) { expectOutcomes(clusterCases); }

/// A capital I with a mark, composed and decomposed, with the small i that carries the same mark.
struct MarkedI {
  const char* capital;  // composed
  const char* small;    // composed
  const char* mark;
};

const MarkedI markedIs[] = {
    {"\u00cc", "\u00ec", "\u0300"},  // grave
    {"\u00cd", "\u00ed", "\u0301"},  // acute
    {"\u00ce", "\u00ee", "\u0302"},  // circumflex
    {"\u00cf", "\u00ef", "\u0308"},  // diaeresis
    {"\u0128", "\u0129", "\u0303"},  // tilde
    {"\u012a", "\u012b", "\u0304"},  // macron
    {"\u012c", "\u012d", "\u0306"},  // breve
    {"\u012e", "\u012f", "\u0328"},  // ogonek
    {"\u1eca", "\u1ecb", "\u0323"},  // dot below
};

// Turkic folding makes "I" the capital of dotless "ı", under a mark as much as bare, so "Ì" is "ı" with
// a grave and never "ì", whichever way either text is encoded. Elsewhere "Ì" is the capital of "ì".
TEST(NameMatcher, TurkicCapitalIUnderAMarkIsDotless) {
  std::vector<MatchCase> cases;
  std::vector<std::string> texts;  // owns what the cases point at
  texts.reserve(std::size(markedIs) * 3);
  for (const MarkedI& letter : markedIs) {
    const char* decomposedCapital = texts.emplace_back(std::string("I") + letter.mark).c_str();
    const char* decomposedSmall = texts.emplace_back(std::string("i") + letter.mark).c_str();
    const char* dotless = texts.emplace_back(std::string("\u0131") + letter.mark).c_str();
    for (const char* capital : {letter.capital, decomposedCapital}) {
      for (const char* small : {letter.small, decomposedSmall}) {
        cases.push_back({small, capital, turkic, false});
        cases.push_back({capital, small, turkic, false});
        cases.push_back({small, capital, standard, true});
        cases.push_back({capital, small, standard, true});
      }
      cases.push_back({dotless, capital, turkic, true});
      cases.push_back({capital, dotless, turkic, true});
      cases.push_back({dotless, capital, standard, false});
      // Canonically equivalent texts still match each other under either rules.
      for (const char* other : {letter.capital, decomposedCapital}) {
        cases.push_back({capital, other, turkic, true});
        cases.push_back({capital, other, standard, true});
      }
    }
  }
  expectOutcomes(cases);
}

// The dot above is what makes a Turkic capital I the capital of "i"; it may come composed, decomposed
// or behind a mark that sits below, and with another mark on top. Other accented capitals fold as ever.
const MatchCase turkicDotAndControlCases[] = {
    {"i", "\u0130", turkic, true},
    {"i", "I\u0307", turkic, true},
    {"\u0130", "I\u0307", turkic, true},
    {"\u1ecb", "I\u0323\u0307", turkic, true},   // dot below, then the dot above
    {"\u1ecb", "\u0130\u0323", turkic, true},     // the same, composed differently
    {"\u00ec", "\u0130\u0300", turkic, true},     // the dot above, then a grave: i with a grave
    {"\u00ec", "I\u0307\u0300", turkic, true},
    {"\u0131\u0300\u0307", "I\u0300\u0307", turkic, true},  // a grave above parts I from the dot
    {"ISTANBUL", "\u0131stanbul", turkic, true},
    {"\u00e8", "\u00c8", turkic, true},           // E with a grave: not an I
    {"e\u0300", "\u00c8", turkic, true},
    {"\u00fc", "\u00dc", turkic, true},           // U with a diaeresis
    {"\u00f6", "O\u0308", turkic, true},
    {"\u00e7", "\u00c7", turkic, true},           // C with a cedilla
    {"\u015f", "S\u0327", turkic, true},          // S with a cedilla
    {"\u011f", "\u011e", turkic, true},           // G with a breve
};

TEST(NameMatcher, TurkicDotAboveAndOtherCapitals) { expectOutcomes(turkicDotAndControlCases); }

// ICU's allocations go through here, so a test can make them fail. ICU takes its memory functions only
// before its first use, hence the setting before main.
std::atomic<bool> icuOutOfMemory{false};
void* icuAllocate(const void*, std::size_t size) { return icuOutOfMemory ? nullptr : std::malloc(size); }
void* icuReallocate(const void*, void* memory, std::size_t size) {
  return icuOutOfMemory ? nullptr : std::realloc(memory, size);
}
void icuFree(const void*, void* memory) { std::free(memory); }
const bool icuMemoryRouted = [] {
  UErrorCode status = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, icuAllocate, icuReallocate, icuFree, &status);
  return U_SUCCESS(status);
}();

/// Every ICU allocation fails while one of these lives.
class IcuOutOfMemory {
 public:
  IcuOutOfMemory() { icuOutOfMemory = true; }
  ~IcuOutOfMemory() { icuOutOfMemory = false; }
};

/// The code a step was refused with, or nothing when it went through.
template <class T>
std::optional<BrokerError> refusalOf(const Result<T>& step) {
  if (step) return std::nullopt;
  return step.failure().code;
}

// Without the folding and the boundaries ICU provides, a search would quietly become case- and
// accent-blind in the wrong ways; it must be refused instead.
TEST(NameMatcher, AnIcuFailureRefusesTheSearch) {
  ASSERT_TRUE(icuMemoryRouted);
  // ICU remembers a failure of its shared data for the life of the process, so load it first.
  EXPECT_TRUE(*NameMatcher::make("\u00e9", standard)->matches("caf\u00e9"));
  // Past 27 UTF-16 units a string lives on the heap.
  std::string longText;
  for (int i = 0; i < 8; ++i) longText += "R\u00e9sum\u00e9 ";

  std::optional<BrokerError> refused;
  {
    IcuOutOfMemory failing;
    refused = refusalOf(NameMatcher::make(longText, standard));
  }
  EXPECT_EQ(refused, BrokerError::unavailable) << "preparing the query";
  {
    IcuOutOfMemory failing;
    refused = refusalOf(NameMatcher::make(longText, turkic));
  }
  EXPECT_EQ(refused, BrokerError::unavailable) << "preparing the query under Turkic rules";

  const Result<NameMatcher> matcher = NameMatcher::make(longText, standard);
  const Result<NameMatcher> accented = NameMatcher::make("\u00e9", standard);
  ASSERT_TRUE(matcher && accented);
  {
    IcuOutOfMemory failing;
    refused = refusalOf(matcher->matches("x" + longText));
  }
  EXPECT_EQ(refused, BrokerError::unavailable) << "folding a name";
  {
    IcuOutOfMemory failing;
    refused = refusalOf(accented->matches("caf\u00e9"));
  }
  EXPECT_EQ(refused, BrokerError::unavailable) << "finding the clusters of a name";
  const Result<bool> again = matcher->matches("x" + longText);
  EXPECT_TRUE(again && *again) << "and all is well again once memory is back";
}

TEST(NameMatcher, OneMatcherServesManyNames) {
  const Result<NameMatcher> matcher = NameMatcher::make("Stra\u00dfe", standard);
  ASSERT_TRUE(matcher);
  for (const auto& [name, expected] : {std::pair{"strasse", true}, {"street", false}, {"STRA\u00dfE", true}}) {
    const Result<bool> matched = matcher->matches(name);
    ASSERT_TRUE(matched) << name;
    EXPECT_EQ(*matched, expected) << name;
  }
}

/// Sets the three locale variables for one test and puts back what was there before.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* variable : variables) {
      const char* value = std::getenv(variable);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < std::size(variables); ++i) set(variables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  void set(const char* variable, const char* value) {
    if (value) {
      ::setenv(variable, value, 1);
    } else {
      ::unsetenv(variable);
    }
  }

  static constexpr const char* variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(FoldRulesFromEnvironment, FirstSetAndNonEmptyVariableDecides) {
  struct Case {
    const char* lcAll;  // nullptr: unset
    const char* lcCtype;
    const char* lang;
    FoldRules expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, standard},
      {"C", nullptr, nullptr, standard},
      {"tr_TR.UTF-8", nullptr, nullptr, turkic},
      {"az", nullptr, nullptr, turkic},
      {"az_AZ", nullptr, nullptr, turkic},
      {"tr", nullptr, nullptr, turkic},
      {"tr@euro", nullptr, nullptr, turkic},
      {"en_US.UTF-8", nullptr, nullptr, standard},
      {"trx_XX", nullptr, nullptr, standard},
      {"de_DE.UTF-8", "tr_TR.UTF-8", "tr_TR.UTF-8", standard},  // LC_ALL beats both
      {"tr_TR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", turkic},
      {nullptr, "tr_TR.UTF-8", "en_US.UTF-8", turkic},  // LC_CTYPE beats LANG
      {nullptr, "en_US.UTF-8", "tr_TR.UTF-8", standard},
      {nullptr, nullptr, "tr_TR.UTF-8", turkic},
      {"", "", "tr_TR.UTF-8", turkic},  // empty values are skipped
      {"", "tr_TR.UTF-8", "en_US.UTF-8", turkic},
      {"", "", "", standard},
  };
  LocaleEnvironment environment;
  for (const Case& c : cases) {
    environment.set("LC_ALL", c.lcAll);
    environment.set("LC_CTYPE", c.lcCtype);
    environment.set("LANG", c.lang);
    EXPECT_EQ(foldRulesFromEnvironment(), c.expected)
        << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_CTYPE=" << (c.lcCtype ? c.lcCtype : "(unset)")
        << " LANG=" << (c.lang ? c.lang : "(unset)");
  }
}

TEST(IsWellFormedUtf8, AcceptsOnlyStrictUtf8) {
  struct Case {
    std::string bytes;
    bool expected;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"", true},
      {"plain.txt", true},
      {"\xc3\xa9", true},                 // é, two bytes
      {"\xc2\x80", true},                 // smallest two-byte
      {"\xe2\x82\xac", true},             // €, three bytes
      {"\xef\xbf\xbf", true},             // U+FFFF, a noncharacter but well formed
      {"\xed\x9f\xbf", true},             // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},             // U+E000, just above them
      {"\xf0\x9f\x98\x80", true},         // U+1F600, four bytes
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF, the last code point
      {"\xff", false},                    // never a UTF-8 byte
      {"\xfe", false},
      {"a\xff" "b", false},
      {"\x80", false},                    // lone continuation byte
      {"\xc0\x80", false},                // overlong NUL
      {"\xc1\xbf", false},                // overlong two-byte
      {"\xe0\x80\xaf", false},            // overlong "/"
      {"\xe0\x9f\xbf", false},            // overlong three-byte
      {"\xf0\x8f\xbf\xbf", false},        // overlong four-byte
      {"\xed\xa0\x80", false},            // U+D800, a surrogate
      {"\xed\xbf\xbf", false},            // U+DFFF
      {"\xf4\x90\x80\x80", false},        // U+110000, above the last code point
      {"\xf5\x80\x80\x80", false},
      {"\xc3", false},                    // truncated two-byte
      {"\xe2\x82", false},                // truncated three-byte
      {"\xf0\x9f\x98", false},            // truncated four-byte
      {"\xe2\x82" "a", false},            // continuation missing mid-name
      {"\xc3\xa9\xc3", false},
      {"a\0b"s, false},                   // NUL never belongs in a name
  };
  for (const Case& c : cases) {
    std::string shown;
    for (unsigned char byte : c.bytes) shown += std::to_string(byte) + " ";
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.expected) << "bytes " << shown;
  }
}

}  // namespace
}  // namespace filebroker
