// The stream search against the whole-text lookup: the same three values
// for every text at every block size, and the bounds that only the stream
// has (the cut of a huge value, the early end).
#include "headers/header_search.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "headers/reader.h"
#include "platform/fake/fake_system.h"
#include "run/run.h"
#include "tests/support/search_agreement.h"

namespace {

using postvane::gPart;
using postvane::kMaxRawValue;
using postvane::searchInBlocks;
using support::firstDisagreement;

// Texts made of the pieces that matter to the search: both patterns of
// each name, their halves, line ends, brackets, white space and an 8-bit
// byte, from a fixed seed so that every run checks the same texts.
std::vector<std::string> generatedTexts() {
  static const std::array<std::string_view, 20> pieces = {
      "\n",  "\r",  "\r\n", "From: ", "from: ", "To: ", "to: ", "Date: ", "date: ", "Fro",
      "m: ", "Dat", "e: ",  "<",      ">",      " ",    "a",    "b,c",    "T",      "\xC2\xA0"};
  std::mt19937 random(20150120);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), length(0, 24);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += pieces[piece(random)];
    texts.push_back(std::move(text));
  }
  return texts;
}

const std::vector<std::string> kHandMade = {
    "",
    "From: anna\r\nTo: bo\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\nbody\r\n",
    "from: anna\r\n\r\nFrom: dan\r\n",
    "from: anna\nfrom: bo\nto: cleo\n",
    "To: bo\r\nFrom: anna",
    "From: \nTo: \r\nDate: x\r",
    "\nFrom: a\r\r\n",
    "From: <a\r\n>\r\nTo: a>b <c>\r\n",
    "Reply-To: x\r\nTo:\r\n to: y\r\n",
};

TEST(HeaderSearch, AgreesWithTheWholeTextLookupAtEveryBlockSize) {
  std::vector<std::string> texts = generatedTexts();
  texts.insert(texts.end(), kHandMade.begin(), kHandMade.end());
  for (const std::string& text : texts) {
    EXPECT_EQ(firstDisagreement(text), 0u) << "text: " << ::testing::PrintToString(text);
  }
}

#ifdef POSTVANE_FUZZ_CORPUS
TEST(HeaderSearch, AgreesWithTheWholeTextLookupOnTheFuzzCorpus) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(POSTVANE_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(firstDisagreement(text), 0u) << entry.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}
#endif

// The bound applies to the raw value, before the carriage return of its
// line end would be dropped; the line feed that ends it comes long after.
TEST(HeaderSearch, CutsARawValueAtItsBound) {
  struct Case {
    std::size_t letters;
    std::string end;
    std::size_t kept;
  };
  const Case cases[] = {
      {kMaxRawValue - 1, "\r\n", kMaxRawValue - 1}, {kMaxRawValue, "\r\n", kMaxRawValue},
      {kMaxRawValue + 1, "\r\n", kMaxRawValue},     {kMaxRawValue + 70000, "\n", kMaxRawValue},
      {kMaxRawValue + 3, "", kMaxRawValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.letters) + " letters");
    std::string text = "To: x\r\nFrom: " + std::string(c.letters, 'a') + c.end + "Date: d\r\n";
    for (std::size_t block : {std::size_t{7}, postvane::kSearchBlock}) {
      postvane::HeaderValues v = searchInBlocks(text, block);
      EXPECT_EQ(v.from, std::string(c.kept, 'a'));
      EXPECT_EQ(v.to, "x");
      EXPECT_EQ(v.date, c.end.empty() ? "NotFound" : "d");
      EXPECT_EQ(gPart(text, "From"), v.from);
    }
  }
}

TEST(HeaderSearch, IsCompleteOnceTheThreeExactLinesHaveEnded) {
  postvane::HeaderSearch search;
  for (std::string_view block : {"from: a\r\nFrom: b\r\nTo: c\r\n", "Date: d", "\r"}) {
    search.feed(block);
    EXPECT_FALSE(search.complete()) << block;
  }
  search.feed("\n");
  EXPECT_TRUE(search.complete());
}

// fRead logs the line that the whole-text lookup's values make.
TEST(HeaderSearch, TheReaderLogsTheWholeTextLookupsLine) {
  std::vector<std::string> texts = generatedTexts();
  texts.resize(300);
  texts.insert(texts.end(), kHandMade.begin(), kHandMade.end());
  for (const std::string& text : texts) {
    sys::FakeSystem fs;
    fs.addFile("a.eml", text);
    postvane::Run run(fs);
    postvane::Message message{"a.eml", nullptr, {}, {}, {}, {}};
    message.file = fs.openRead("a.eml", message.openError);
    (void)postvane::fRead(run, message);
    std::string line = "From: " + gPart(text, "From") + " To: " + gPart(text, "To") +
                       " Date: " + gPart(text, "Date") + "\r\n";
    EXPECT_TRUE(fs.fileBytes("Postvane.log").starts_with(line))
        << "text: " << ::testing::PrintToString(text);
  }
}

}  // namespace
