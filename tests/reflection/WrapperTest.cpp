// The reflection wrapper of every entity type: construction, identity, name lookup, copies,
// the notification and deletion switches, retargeting and teardown.
#include <gtest/gtest.h>

#include "Orv/Builtin.h"
#include "reflection/ReflectionTestSupport.h"
#include "support/Attach.h"

namespace {

using namespace Testing;
namespace vu = Hardware::VornL3Unicast;

template <class X> class WrapperOf : public ::testing::Test {
protected:
  // Declared before the entity, so it is constructed first and destroyed after the fixture has
  // dropped its pointer.
  ActivityReset reset;
  Orv::Ptr<X> e = EntityInfo<X>::make(Orv::Name("e"));
};
TYPED_TEST_SUITE(WrapperOf, AllEntityTypes, EntityTypeNames);

TYPED_TEST(WrapperOf, StartsActiveUnmarkedWithItsAdapterAtTheTailAndTheEntityUntouched) {
  using X = TypeParam;
  // A recorder goes onto the list first, so that head and tail differ and the wrapper's adapter
  // can be shown to join at the end.
  auto stream = Orv::newObject<typename EntityInfo<X>::Recorder>();
  stream->reactor = Orv::newObject<FakeStreamAdapter>();
  attach(*stream, this->e, true);
  // Read after the recorder is attached, so that the difference checked below comes from the
  // wrapper alone.
  auto const refs = this->e->references();
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  auto& w = as<X>(g);
  EXPECT_TRUE(w.hasNotificationActive());
  EXPECT_FALSE(w.orvMarkedForDeletion());
  EXPECT_FALSE(w.isRegisteredNotifiee());
  EXPECT_FALSE(w.isWeakReference());
  EXPECT_EQ(w.orvPendingAttrId(), 0);
  EXPECT_EQ(w.orv_bitSet(), 0x4000000u);
  EXPECT_EQ(w.obj(), this->e.ptr());
  EXPECT_EQ(w.type(), X::_fwkType());
  // The adapter points back at the wrapper, yet the count is one: the back pointer is uncounted. A
  // counted one would form a cycle and keep the wrapper alive after its last user let go.
  EXPECT_EQ(g->references(), 1u);
  // The wrapper holds one count; its adapter holds none.
  EXPECT_EQ(this->e->references(), refs + 1);
  EXPECT_EQ(this->e->changeCount(), 0u);
  EXPECT_EQ(this->e->secondCount(), 0u);
  auto const& list = this->e->orvNotifieeList();
  // The two entries are the recorder and the adapter. The wrapper itself is not on the list, which
  // is why it reports that it is not registered.
  ASSERT_EQ(list.count(), 2u);
  EXPECT_EQ(list.head(), stream.ptr());
  EXPECT_EQ(list.tail(), w.adapter().ptr());
  EXPECT_TRUE(w.adapter()->isWeakReference());
  EXPECT_TRUE(w.adapter()->hasNotificationActive());
  EXPECT_EQ(w.adapter()->orv_bitSet(), 0x4000000u);
  EXPECT_EQ(w.adapter()->orvRawReactor(), &w);
  EXPECT_EQ(w.adapter()->orvReactor().ptr(), &w);
  EXPECT_EQ(w.adapter()->orvReactorAdapter().ptr(), &w);
  // Detaches the recorder while the entity still exists, since the fixture's pointer outlives this
  // local.
  stream->notifierIs(nullptr);
}

TYPED_TEST(WrapperOf, VoidPtrIsAnswersTheThreeTypesOfTheEntityAndRaisesTheShortNameOtherwise) {
  using X = TypeParam;
  // The wrapper is const, and the address is still handed out: constness does not restrict this
  // conversion.
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, true);
  for (Orv::OrvType const* t :
       {X::_fwkType(), Orv::Entity::_fwkType(), Orv::PtrInterface::_fwkType()})
    EXPECT_EQ(g->voidPtrIs(Orv::Ptr<Orv::OrvType const>(t)), static_cast<void*>(this->e.ptr()));
  // Has to be an entity type other than X, so Status stands in when X is Request itself.
  Orv::OrvType const* other =
      std::is_same_v<X, vu::Request> ? vu::Status::_fwkType() : vu::Request::_fwkType();
  // An unrelated entity type, a type that is no entity, a builtin and a null descriptor must all
  // fail in the same way, under the wrapper's own short name.
  for (Orv::OrvType const* t : {other, vu::RouteStats::_fwkType(), Orv::Builtin<bool>::_fwkType(),
                                static_cast<Orv::OrvType const*>(nullptr)})
    EXPECT_EQ(failureName<Orv::GenericIf::TypeException>(
                  [&] { (void)g->voidPtrIs(Orv::Ptr<Orv::OrvType const>(t)); }),
              shortName<X>());
  // Over no entity the three accepted types give null instead of raising. A null result therefore
  // means that there is no entity, while a wrong type still shows as an exception.
  Orv::Ptr<Orv::GenericIf> none = wrapperOf(Orv::Ptr<X>(), false);
  EXPECT_EQ(as<X>(none).obj(), nullptr);
  EXPECT_EQ(none->type(), X::_fwkType());
  for (Orv::OrvType const* t :
       {X::_fwkType(), Orv::Entity::_fwkType(), Orv::PtrInterface::_fwkType()})
    EXPECT_EQ(none->voidPtrIs(Orv::Ptr<Orv::OrvType const>(t)), nullptr);
  EXPECT_EQ(none->strRep(), Orv::String8("None"));
}

TYPED_TEST(WrapperOf, AttributeIdFindsEveryOwnAttributeAndLeavesOtherNamesToTheBase) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  // Own ids run from 258 to lastId without a gap, and each must survive the trip from id to name
  // and back. For Status, 263 gives "numVrfs", which gives 263 again.
  for (Orv::AttributeId id = 258; id <= EntityInfo<X>::lastId; ++id)
    EXPECT_EQ(g->attributeId(this->e->attributeString(id)), id) << id;
  EXPECT_EQ(g->attributeId(Orv::String8("noSuchAttribute")), Orv::GenericIf::kNoAttributeId);
  EXPECT_EQ(g->attributeId(Orv::String8("")), Orv::GenericIf::kNoAttributeId);
  // Looking up names, known or unknown, must not count as activity on the entity.
  EXPECT_EQ(this->e->secondCount(), 0u);
}

TYPED_TEST(WrapperOf, CloneIsANewWrapperOnTheSameEntityWithItsOwnAdapterAndConstFlag) {
  using X = TypeParam;
  for (bool const isConst : {false, true}) {
    Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, isConst);
    auto const& w = as<X>(g);
    // Clones once through a non-const and once through a const reference; both must give the same
    // kind of copy.
    for (Orv::Ptr<Orv::GenericIf> const& c : {as<X>(g).clone(), w.clone()}) {
      EXPECT_NE(c.ptr(), g.ptr());
      EXPECT_EQ(c->isConst(), isConst);
      EXPECT_EQ(as<X>(c).obj(), this->e.ptr());
      EXPECT_NE(as<X>(c).adapter(), w.adapter());
      EXPECT_EQ(as<X>(c).orvPendingAttrId(), 0);
      // One adapter belongs to g and one to each clone. The braced list keeps both clones alive
      // for the whole loop, so the count is 3 in both rounds.
      EXPECT_EQ(this->e->orvNotifieeList().count(), 3u);
    }
  }
  // By now g and the clones of both rounds are gone, and each must have taken its adapter off the
  // list.
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  Orv::Ptr<Orv::GenericIf> none = wrapperOf(Orv::Ptr<X>(), true);
  EXPECT_EQ(as<X>(as<X>(none).clone()).obj(), nullptr);
}

TYPED_TEST(WrapperOf, TwoWrappersHaveTwoAdaptersAndOneGoingLeavesTheOtherHearing) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> a = wrapperOf(this->e, false);
  Orv::Ptr<Orv::GenericIf> b = wrapperOf(this->e, false);
  EXPECT_NE(as<X>(a).adapter(), as<X>(b).adapter());
  EXPECT_EQ(this->e->orvNotifieeList().count(), 2u);
  auto obs = Orv::newObject<GenericObserver>();
  // Only b gets an observer, so the entry logged below can have come through b's adapter alone.
  b->observerIs(obs);
  // Drops the only reference to the first wrapper, whose destruction must remove its own adapter
  // and not the neighbour's: the list goes from 2 to 1.
  a = nullptr;
  EXPECT_EQ(this->e->orvNotifieeList().count(), 1u);
  Orv::AttributeId const id = anyChange(*this->e);
  ASSERT_EQ(obs->log.size(), 1u);
  // Only the start of the entry is matched; whatever follows the id is left open.
  EXPECT_NE(obs->log[0].find("onAttribute(" + std::to_string(id)), std::string::npos);
}

TYPED_TEST(WrapperOf, NotificationSwitchMovesWrapperAndAdapterTogether) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  auto& w = as<X>(g);
  auto const& list = this->e->orvNotifieeList();
  // The generation shows list changes that the count would hide, such as an adapter taken off and
  // put straight back.
  auto const gen = list.generation();
  w.hasNotificationActiveIs(true); // the current value: nothing at all
  EXPECT_EQ(list.generation(), gen);
  w.hasNotificationActiveIs(false);
  EXPECT_FALSE(w.hasNotificationActive());
  EXPECT_FALSE(w.adapter()->hasNotificationActive());
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(w.orv_bitSet() & 0x80000u, 0u); // a wrapper was never registered
  // The adapter keeps this bit while it is off the list, so an empty list does not mean the bit is
  // clear.
  EXPECT_EQ(w.adapter()->orv_bitSet() & 0x80000u, 0x80000u);
  auto obs = Orv::newObject<GenericObserver>();
  // The observer is installed while the switch is off, so the change that follows must leave its
  // log empty.
  g->observerIs(obs);
  (void)anyChange(*this->e);
  EXPECT_TRUE(obs->log.empty());
  // Joins while the adapter is away. Switching on again must put the adapter behind this recorder,
  // which shows that the old place in the list is not kept.
  auto late = Orv::newObject<typename EntityInfo<X>::Recorder>();
  attach(*late, this->e, true);
  w.hasNotificationActiveIs(true);
  EXPECT_TRUE(w.hasNotificationActive());
  EXPECT_FALSE(w.isRegisteredNotifiee());
  EXPECT_EQ(list.tail(), w.adapter().ptr());
  late->notifierIs(nullptr);
}

TYPED_TEST(WrapperOf, ZombieMarkingFollowsTheSequence) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  auto& w = as<X>(g);
  auto const& a = w.adapter();
  // The second round marks what is already marked and must end in the same state, without a second
  // removal from the list.
  for (int i = 0; i < 2; ++i) {
    w.orvDoZombieReactors(true);
    EXPECT_TRUE(w.orvMarkedForDeletion());
    EXPECT_TRUE(a->orvMarkedForDeletion());
    EXPECT_FALSE(w.hasNotificationActive());
    EXPECT_FALSE(a->hasNotificationActive());
    EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  }
  // Unmarking is not the exact reverse of marking: the adapter becomes active and rejoins the
  // list, while the wrapper's own switch stays off.
  w.orvDoZombieReactors(false);
  EXPECT_FALSE(w.orvMarkedForDeletion());
  EXPECT_FALSE(a->orvMarkedForDeletion());
  EXPECT_TRUE(a->hasNotificationActive());
  EXPECT_EQ(this->e->orvNotifieeList().tail(), a.ptr());
  EXPECT_FALSE(w.hasNotificationActive());
  // The wrapper's reactors do not look at its own switch: it still forwards.
  auto obs = Orv::newObject<GenericObserver>();
  // Delivery depends on the adapter being on the entity's list. That is why the change is heard
  // here, although the wrapper reports itself inactive, and was not heard in the switch test,
  // where the adapter was off the list too.
  g->observerIs(obs);
  (void)anyChange(*this->e);
  EXPECT_EQ(obs->log.size(), 1u);
}

TYPED_TEST(WrapperOf, ADestroyedWrapperHearsNothingAndItsAdapterOutlivesTheEntity) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  auto obs = Orv::newObject<GenericObserver>();
  g->observerIs(obs);
  // A counted pointer to the adapter keeps it alive past its wrapper, so the state it is left in
  // can be examined.
  Orv::Ptr<Adapter<X>> kept = as<X>(g).adapter();
  g = nullptr;
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  // The adapter's links to wrapper and entity are uncounted, so the dying wrapper has to clear
  // both; otherwise the surviving adapter would point at freed objects.
  EXPECT_EQ(kept->orvRawReactor(), nullptr);
  EXPECT_EQ(kept->orvNotifierRaw(), nullptr);
  (void)anyChange(*this->e);
  EXPECT_TRUE(obs->log.empty());
  // Only the fixture's count is left, so the wrapper has returned its own.
  EXPECT_EQ(this->e->references(), 1u);
  // This was the last reference, so the entity is destroyed here and the calls below run with
  // neither wrapper nor entity.
  this->e = nullptr;
  // Switching off and on must cope with having no notifier, since there is no list to leave or
  // rejoin.
  kept->hasNotificationActiveIs(false);
  kept->hasNotificationActiveIs(true);
  kept->onZeroReferences();
}

TYPED_TEST(WrapperOf, NotifierOfAnotherTypeCountsAsNone) {
  using X = TypeParam;
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(this->e, false);
  auto& w = as<X>(g);
  // Passed as a plain PtrInterface, so the mismatch can only be found at run time.
  Orv::Ptr<Orv::PtrInterface const> other =
      std::is_same_v<X, vu::Request>
          ? Orv::Ptr<Orv::PtrInterface const>(vu::statusFactory(Orv::Name("o")))
          : Orv::Ptr<Orv::PtrInterface const>(vu::requestFactory(Orv::Name("o")));
  // Includes the wrapper's count: with the fixture's pointer that makes 2, and 1 must remain after
  // the retarget.
  auto const refs = this->e->references();
  // A notifier of the wrong type raises nothing. The wrapper lets go of its old entity and ends up
  // over none, and it takes no count on the object it was given.
  w.notifierIs(other);
  EXPECT_EQ(w.obj(), nullptr);
  EXPECT_EQ(w.adapter()->orvNotifierRaw(), nullptr);
  EXPECT_EQ(this->e->orvNotifieeList().count(), 0u);
  EXPECT_EQ(this->e->references(), refs - 1);
  EXPECT_EQ(other->references(), 1u);
  // The wrapper stays usable after that: a notifier of the right type attaches it again, with the
  // same adapter on the list.
  w.notifierIs(this->e);
  EXPECT_EQ(w.obj(), this->e.ptr());
  EXPECT_EQ(this->e->orvNotifieeList().tail(), w.adapter().ptr());
}

TEST(WrapperNames, OwnAttributesByNameAndTheShortNamesOfTheTwoStatusTypes) {
  auto s = vu::statusFactory(Orv::Name("s"));
  EXPECT_EQ(wrapperOf(s, false)->attributeId(Orv::String8("numVrfs")), 263);
  auto r = vu::restartCompletionStatusFactory(Orv::Name("r"));
  EXPECT_EQ(wrapperOf(r, false)->attributeId(Orv::String8("restartComplete")), 258);
  auto acl = vu::AclRoute::statusFactory(Orv::Name("a"));
  auto cfg = vu::AclRoute::configFactory(Orv::Name("c"));
  // Asks for Request, which none of the three wrapped entities is, so each call must fail and
  // reveal the name it fails under.
  auto const raise = [](Orv::Ptr<Orv::GenericIf> const& g) {
    return failureName<Orv::GenericIf::TypeException>(
        [&] { (void)g->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::Request::_fwkType())); });
  };
  // Both Status types fail under the same short name, so the text alone does not tell which one
  // was meant.
  EXPECT_EQ(raise(wrapperOf(acl, false)), "Status");
  EXPECT_EQ(raise(wrapperOf(s, false)), "Status");
  EXPECT_EQ(raise(wrapperOf(cfg, false)), "Config");
  // The two Status types do not accept each other.
  EXPECT_EQ(failureName<Orv::GenericIf::TypeException>([&] {
              (void)wrapperOf(acl, false)
                  ->voidPtrIs(Orv::Ptr<Orv::OrvType const>(vu::Status::_fwkType()));
            }),
            "Status");
}

TEST(WrapperHandOff, ADescriptorGivenAnotherTypeOrNullWrapsNothing) {
  auto audit = vu::auditStatusFactory(Orv::Name("a"));
  // A mismatch still yields a wrapper, only an empty one. Callers have to look at obj(), because
  // testing the returned pointer tells them nothing about the match.
  Orv::Ptr<Orv::GenericIf> g = vu::Status::_fwkType()->genericIf_(audit.ptr(), false);
  ASSERT_TRUE(g);
  EXPECT_EQ(as<vu::Status>(g).obj(), nullptr);
  EXPECT_EQ(audit->orvNotifieeList().count(), 0u);
  EXPECT_EQ(audit->references(), 1u);
  Orv::Ptr<Orv::GenericIf> n = vu::AclRoute::Status::_fwkType()->genericIf_(nullptr, true);
  ASSERT_TRUE(n);
  // The const flag is kept even when there is nothing to wrap.
  EXPECT_TRUE(n->isConst());
  EXPECT_EQ(as<vu::AclRoute::Status>(n).obj(), nullptr);
  // The runtime's object form goes through the object's own descriptor.
  EXPECT_FALSE(Orv::OrvType::genericIf(static_cast<Orv::PtrInterface*>(nullptr), false));
  // The static type is only PtrInterface, so the AuditStatus wrapper shows that the descriptor was
  // found through the object. With a null object there is none to ask, and the form above returns
  // null instead of an empty wrapper.
  Orv::Ptr<Orv::GenericIf> own =
      Orv::OrvType::genericIf(static_cast<Orv::PtrInterface*>(audit.ptr()), true);
  EXPECT_EQ(as<vu::AuditStatus>(own).obj(), audit.ptr());
  EXPECT_TRUE(own->isConst());
}

TEST(WrapperFallback, TheRuntimeAnswersIdsTheEntityDoesNotOwn) {
  using Op = Orv::GenericIf::AttributeOp;
  auto s = vu::statusFactory(Orv::Name("s"));
  Orv::Ptr<Orv::GenericIf> g = wrapperOf(s, true);
  // Id 154 lies below 258, where the entity's own attributes begin, so the runtime answers it. The
  // result takes over the const flag of the wrapper.
  Orv::Ptr<Orv::GenericIf> has = g->attributeOp(Op{154, Op::opGet}, nullptr, nullptr);
  EXPECT_EQ(static_cast<Orv::BuiltinValue<bool> const&>(*has).val(), s->orvHasAttrLogInterface());
  EXPECT_TRUE(has->isConst());
  try {
    (void)g->attributeOp(Op{154, Op::opMemberCount}, nullptr, nullptr);
    ADD_FAILURE();
  } catch (Orv::GenericIf::OpNotSupportedException const& e) {
    EXPECT_EQ(e.name(), "orvHasAttrLogInterface");
    EXPECT_EQ(e.code(), Op::opMemberCount);
    // True even though the read of 154 just succeeded: the flag says that the entity has no such
    // attribute of its own. For an own attribute with an unsupported operation it is false, as the
    // CliConfig test shows.
    EXPECT_TRUE(e.noSuchAttribute());
  }
  // An id without a name is reported by its number as text.
  EXPECT_EQ(failureName<Orv::GenericIf::OpNotSupportedException>([&] {
              (void)g->attributeOp(Op{5000, Op::opGet}, nullptr, nullptr);
            }),
            "5000");
  // On a const wrapper the set ends as a const violation, not as the unsupported operation seen
  // for the member count.
  EXPECT_THROW((void)g->attributeOp(Op{154, Op::opSet}, nullptr, nullptr),
               Orv::GenericIf::ConstException);
  EXPECT_EQ(g->attributeString(263), Orv::String8("numVrfs"));
  EXPECT_EQ(g->strRep(), Orv::String8("'/s'"));
  // Over no entity the log-interface read has no entity to ask.
  Orv::Ptr<Orv::GenericIf> none = wrapperOf(Orv::Ptr<vu::Status>(), false);
  // Must raise under the wrapper's short name and not answer false, which would look like a real
  // reading.
  EXPECT_EQ(failureName<Orv::GenericIf::TypeException>([&] {
              (void)none->attributeOp(Op{154, Op::opGet}, nullptr, nullptr);
            }),
            "Status");
}

TEST(WrapperConstant, CliConfigsConstantReadsTrueAndRefusesInOrder) {
  using Op = Orv::GenericIf::AttributeOp;
  auto c = vu::cliConfigFactory(Orv::Name("c"));
  // Sets the live attribute to the opposite of the constant, so a read that returned the current
  // value by mistake would give false and fail.
  c->aradIp6HostRouteInLemIs(false);
  // Read after the set above, so only the reads and refusals below could move it.
  auto const second = c->secondCount();
  for (bool const isConst : {false, true}) {
    Orv::Ptr<Orv::GenericIf> g = wrapperOf(c, isConst);
    Orv::Ptr<Orv::GenericIf> v = g->attributeOp(Op{258, Op::opGet}, nullptr, nullptr);
    EXPECT_TRUE(static_cast<Orv::BuiltinValue<bool> const&>(*v).val());
    EXPECT_EQ(v->isConst(), isConst);
    // Any key will do, as the constant is not a collection and the mere presence of an index must
    // be refused.
    Orv::Ptr<Orv::GenericIf const> key =
        Orv::Builtin<unsigned int>::_fwkType()->genericIf(static_cast<void const*>(&second), false);
    EXPECT_EQ(failureName<Orv::GenericIf::BadIndexAttrException>([&] {
                (void)g->attributeOp(Op{258, Op::opGet}, key, nullptr);
              }),
              "aradIp6HostRouteInLemDefault");
    try {
      (void)g->attributeOp(Op{258, Op::opMemberCount}, nullptr, nullptr);
      ADD_FAILURE();
    } catch (Orv::GenericIf::OpNotSupportedException const& e) {
      EXPECT_EQ(e.name(), "aradIp6HostRouteInLemDefault");
      EXPECT_EQ(e.code(), 1);
      EXPECT_FALSE(e.noSuchAttribute());
    }
    if (isConst) {
      // The key is passed on purpose. It would be refused as a bad index on a read, so getting
      // ConstException shows that constness is checked before the index.
      EXPECT_THROW((void)g->attributeOp(Op{258, Op::opSet}, key, nullptr),
                   Orv::GenericIf::ConstException);
    }
  }
  EXPECT_EQ(c->secondCount(), second);
  // The constant needs no entity.
  Orv::Ptr<Orv::GenericIf> none = wrapperOf(Orv::Ptr<vu::CliConfig>(), false);
  // Unlike the log-interface read over no entity, which raises, this one has its answer without
  // asking an entity.
  EXPECT_TRUE(static_cast<Orv::BuiltinValue<bool> const&>(
                  *none->attributeOp(Op{258, Op::opGet}, nullptr, nullptr))
                  .val());
}

} // namespace
