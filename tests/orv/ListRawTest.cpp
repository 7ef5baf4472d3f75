// The intrusive notifiee list and its snapshot iterator.
#include <gtest/gtest.h>

#include <vector>

#include "Orv/ListRaw.h"

namespace {

struct Node : Orv::PtrInterface {
  Node* orvNext = nullptr;
};

std::vector<Node*> walk(Orv::ListRaw<Node> const& l) {
  std::vector<Node*> out;
  for (Node* n = l.head(); n; n = n->orvNext)
    out.push_back(n);
  return out;
}

class ListRawTest : public ::testing::Test {
protected:
  Orv::Ptr<Node> a = Orv::newObject<Node>();
  Orv::Ptr<Node> b = Orv::newObject<Node>();
  Orv::Ptr<Node> c = Orv::newObject<Node>();
  Orv::ListRaw<Node> list;
};

TEST_F(ListRawTest, LinksAtBothEndsAndCountsEveryChange) {
  list.linkTail(b.ptr());
  EXPECT_EQ(list.head(), b.ptr());
  EXPECT_EQ(list.tail(), b.ptr());
  list.linkHead(a.ptr());
  list.linkTail(c.ptr());
  EXPECT_EQ(walk(list), (std::vector<Node*>{a.ptr(), b.ptr(), c.ptr()}));
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.generation(), 3u);
  EXPECT_EQ(a->references(), 1u) << "the list holds no references";
}

TEST_F(ListRawTest, UnlinkFixesHeadTailAndIgnoresStrangers) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  EXPECT_TRUE(list.unlink(c.ptr()));
  EXPECT_EQ(list.tail(), b.ptr());
  EXPECT_TRUE(list.unlink(a.ptr()));
  EXPECT_EQ(list.head(), b.ptr());
  EXPECT_EQ(list.generation(), 5u);

  Orv::Ptr<Node> stranger = Orv::newObject<Node>();
  EXPECT_FALSE(list.unlink(stranger.ptr()));
  EXPECT_FALSE(list.unlink(a.ptr()));
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list.generation(), 5u) << "a failed unlink changes nothing";

  EXPECT_TRUE(list.unlink(b.ptr()));
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.tail(), nullptr);
  EXPECT_EQ(list.count(), 0u);
}

TEST_F(ListRawTest, DeleteAllClearsLinksAndRaisesGenerationOnce) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  list.deleteAll();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.generation(), 4u);
  EXPECT_EQ(list.head(), nullptr);
  for (Node* n : {a.ptr(), b.ptr(), c.ptr()}) {
    EXPECT_EQ(n->orvNext, nullptr);
    EXPECT_EQ(n->references(), 1u);
  }
  list.deleteAll();
  EXPECT_EQ(list.generation(), 5u) << "emptying an empty list still counts";
}

TEST_F(ListRawTest, GenerationWraps) {
  list.orvGenerationIs(0xffffffffu);
  list.linkTail(a.ptr());
  EXPECT_EQ(list.generation(), 0u);
}

TEST_F(ListRawTest, SnapshotSkipsElementsOnlyItHolds) {
  list.linkTail(a.ptr());
  list.linkTail(b.ptr());
  list.linkTail(c.ptr());
  std::vector<Node*> seen;
  {
    Orv::SnapshotIterator<Orv::ListRaw<Node>> it(list);
    EXPECT_EQ(a->references(), 2u);
    Node* bRaw = b.ptr();
    while (it.valid()) {
      seen.push_back(it.current());
      if (it.current() == a.ptr()) {
        list.unlink(bRaw); // b's owner lets go during the walk
        b = nullptr;
      }
      it.advance();
    }
  }
  EXPECT_EQ(seen, (std::vector<Node*>{a.ptr(), c.ptr()}));
  EXPECT_EQ(a->references(), 1u);
  EXPECT_EQ(c->references(), 1u);
}

} // namespace
