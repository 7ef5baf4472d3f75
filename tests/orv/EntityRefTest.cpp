// The reader of entity references: None, quoted paths from the root directory, and its
// refusals, each leaving the position where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orv/Dir.h"
#include "Orv/EntityRef.h"
#include "Orv/Exception.h"

namespace {

// A small tree under the root: 'a', 'q\'t', and the directory 'd' holding 'b' and the
// directory 'e' holding 'f'. Taken out again afterwards.
class EntityRef : public ::testing::Test {
protected:
  // Runs before each test, so each one starts from a new tree. The name q't is stored with its
  // bare quote; only the text handed to the reader escapes it.
  void SetUp() override {
    a = Orv::newObject<Orv::Entity>(Orv::Name("a"));
    quoted = Orv::newObject<Orv::Entity>(Orv::Name("q't"));
    d = Orv::newObject<Orv::Dir>(Orv::Name("d"));
    b = Orv::newObject<Orv::Entity>(Orv::Name("b"));
    e = Orv::newObject<Orv::Dir>(Orv::Name("e"));
    f = Orv::newObject<Orv::Entity>(Orv::Name("f"));
    Orv::Dir* root = Orv::Dir::root();
    root->entryIs(Orv::Name("a"), a);
    root->entryIs(Orv::Name("q't"), quoted);
    root->entryIs(Orv::Name("d"), d);
    d->entryIs(Orv::Name("b"), b);
    d->entryIs(Orv::Name("e"), e);
    e->entryIs(Orv::Name("f"), f);
  }
  // The directory from Dir::root() outlives the fixture, so its three entries must go or they
  // would still be there for later tests.
  void TearDown() override {
    for (char const* n : {"a", "q't", "d"})
      (void)Orv::Dir::root()->entryDel(Orv::Name(n));
    // Taking 'd' out of the root leaves the entries of 'd' and 'e' in place, so both are emptied
    // through the fixture's own pointers. This names no entry, so it also works after a test has
    // already removed 'b'.
    d->entriesDelAll();
    e->entriesDelAll();
  }

  Orv::Ptr<Orv::Entity> a, quoted, b, f;
  Orv::Ptr<Orv::Dir> d, e;
};

// What one successful read gives: the entity, null for None, and the index at which the iterator
// stopped.
struct Read {
  Orv::Ptr<Orv::PtrInterface> result;
  std::size_t stop;
};

// Reads one reference from the start of the text. With endAt given, the end iterator is built on
// the same buffer at that index, so the characters after it exist but must not be used. An
// exception passes to the caller and the stop index is lost, which is why the refusal test drives
// its own iterator.
Read read(std::string const& text, std::size_t endAt = std::string::npos) {
  Orv::String8 const s(text);
  Orv::TextIterator it = s.begin();
  Orv::TextIterator const end =
      endAt == std::string::npos ? s.end() : Orv::TextIterator(s.begin().ptr(), endAt);
  Orv::Ptr<Orv::PtrInterface> r = Orv::sequenceToValueOfPtr(it, end, nullptr);
  return {r, it.index()};
}

TEST_F(EntityRef, ReadsNoneAndPathsWithTheWhiteSpaceAroundThem) {
  // The stop counts white space on both sides: "  'a'  x" is 2 + 3 + 2 = 7, leaving the x. An
  // escape counts as written, so '\x61' stops at 6 although it names the one-letter 'a'. A comma
  // ends the word None, and a closing quote ends a path even with None right behind it.
  struct Case {
    char const* text;
    Orv::PtrInterface const* want;
    std::size_t stop;
  };
  std::vector<Case> const cases = {
      {"None", nullptr, 4},    {" \t None \n", nullptr, 9}, {"None,", nullptr, 4},
      {"'a'", a.ptr(), 3},     {"  'a'  x", a.ptr(), 7},    {"'q\\'t'", quoted.ptr(), 6},
      {"'\\x61'", a.ptr(), 6}, {"'d'", d.ptr(), 3},         {"'d/b'", b.ptr(), 5},
      {"'d/e/f'", f.ptr(), 7}, {"'a'None", a.ptr(), 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    Read const r = read(c.text);
    // Compares addresses: the reader must return the very object in the tree. For None the wanted
    // pointer is null, so null is a valid result and not a sign of failure.
    EXPECT_EQ(r.result.ptr(), c.want);
    EXPECT_EQ(r.stop, c.stop);
  }
}

TEST_F(EntityRef, RefusesWhatNamesNoEntityAndLeavesThePosition) {
  // The column in a message is where the reference begins after white space: 3 for three blanks, 1
  // for " 'missing'". A path fails when a step before the last is no directory ('a/b'), when a
  // step is empty ('d//b', 'd/', '/a'), or when the case differs ('A'). Quoted 'None' is an
  // ordinary path.
  struct Case {
    char const* text;
    char const* message; // empty: the string reader's own error
  };
  std::vector<Case> const cases = {
      {"", "an entity reference (None or a quoted path) expected at column 0"},
      {"   ", "an entity reference (None or a quoted path) expected at column 3"},
      {"Nonex", "an entity reference (None or a quoted path) expected at column 0"},
      {"none", "an entity reference (None or a quoted path) expected at column 0"},
      {"\"a\"", "an entity reference (None or a quoted path) expected at column 0"},
      {"a", "an entity reference (None or a quoted path) expected at column 0"},
      {" 'missing'", "no entity at the path 'missing' at column 1"},
      {"'None'", "no entity at the path 'None' at column 0"},
      {"''", "no entity at the path '' at column 0"},
      {"'a/b'", "no entity at the path 'a/b' at column 0"},
      {"'d//b'", "no entity at the path 'd//b' at column 0"},
      {"'d/'", "no entity at the path 'd/' at column 0"},
      {"'/a'", "no entity at the path '/a' at column 0"},
      {"'d/b/c'", "no entity at the path 'd/b/c' at column 0"},
      {"'A'", "no entity at the path 'A' at column 0"},
      {"'a", ""},
      {"'\\q'", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    Orv::String8 const s(c.text);
    Orv::TextIterator it = s.begin();
    try {
      (void)Orv::sequenceToValueOfPtr(it, s.end(), nullptr);
      ADD_FAILURE() << "accepted";
    } catch (Orv::RangeException const& ex) {
      // For the two malformed strings just the exception type is checked, since the wording
      // belongs to the string reader.
      if (*c.message) {
        EXPECT_EQ(std::string(ex.what()), c.message);
      }
    }
    // Still 0 for " 'missing'", whose message says column 1: skipped white space is given back
    // too.
    EXPECT_EQ(it.index(), 0u);
  }
}

TEST_F(EntityRef, ReadsNothingPastTheEnd) {
  // The end comes before the text does: a reference cut short is refused, the rest unseen.
  EXPECT_EQ(read("'a'junk", 3).result.ptr(), a.ptr());
  // The blank at index 3 lies at the end and is not consumed; with the whole text in range the
  // stop would be 4.
  EXPECT_EQ(read("'a' ", 3).stop, 3u);
  // The whole word "Nonex" is refused above; cut at 4 the reader sees just "None" and accepts it.
  EXPECT_EQ(read("Nonex", 4).result, nullptr) << "the word ends at the end";
  // The range holds 'd/ without a closing quote. The next two lines cut off a closing quote and
  // the last letter of "Non" in the same way.
  EXPECT_THROW((void)read("'d/b'", 3), Orv::RangeException);
  EXPECT_THROW((void)read("'a'", 2), Orv::RangeException);
  EXPECT_THROW((void)read("Non", 2), Orv::RangeException);
}

TEST_F(EntityRef, AnEntityLeftItsDirectoryIsNoLongerFound) {
  // The fixture's b still holds the entity, so the read below fails because the directory entry is
  // gone, not because the object is.
  Orv::Ptr<Orv::Entity> const gone = d->entryDel(Orv::Name("b"));
  EXPECT_EQ(gone, b);
  EXPECT_THROW((void)read("'d/b'"), Orv::RangeException);
  // The other entry of 'd' is untouched, so paths through it still resolve.
  EXPECT_EQ(read("'d/e/f'").result.ptr(), f.ptr());
}

TEST(EntityRefConversion, CannotConvertNamesTheClassAndTheColumn) {
  Orv::String8 const s("'x' tail");
  Orv::TextIterator it = s.begin();
  // Moves to just behind the closing quote, the place where a reader stops after a reference. The
  // message therefore says "before column 3".
  it += 3;
  try {
    Orv::cannotConvert(it, s.end(), typeid(Orv::Dir));
  } catch (Orv::RangeException const& ex) {
    EXPECT_EQ(std::string(ex.what()), "the entity referred to before column 3 is not a Orv::Dir");
  }
}

} // namespace
