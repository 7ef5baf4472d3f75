// The untyped red-black tree under Orv::RbTreeMap.
//
// Child slots are counted Ptrs, so every structural change is written as moves between
// slots: a rotation or transplant moves references and never adds or drops one. The only
// count changes are the tree taking a new node and releasing the node it unlinks or
// replaces, which the caller keeps alive with its own reference.
#include "Orv/RbTreeMap.h"

#include <utility>

namespace Orv {

namespace {

RbTreeMapLinks* L(unsigned pos, PtrInterface const* n) noexcept {
  return reinterpret_cast<RbTreeMapLinks*>(const_cast<char*>(reinterpret_cast<char const*>(n)) +
                                           pos);
}

PtrInterface* N(unsigned pos, RbTreeMapLinks* l) noexcept {
  return reinterpret_cast<PtrInterface*>(reinterpret_cast<char*>(l) - pos);
}

bool isRed(unsigned pos, PtrInterface const* n) noexcept { return n && L(pos, n)->isRed(); }

void colourIs(unsigned pos, PtrInterface const* n, bool red) noexcept { L(pos, n)->isRedIs(red); }

} // namespace

RbTreeMapGeneric::~RbTreeMapGeneric() {
  // Every node releases its right and then its left child as it goes.
  Ptr<PtrInterface> old = std::move(root_);
}

void RbTreeMapGeneric::clear() noexcept {
  if (!root_)
    return;
  Ptr<PtrInterface> old = std::move(root_);
  members_ = 0;
  ++generation_;
}

Ptr<PtrInterface>& RbTreeMapGeneric::slotOf(RbTreeMapLinks* l, PtrInterface* n) noexcept {
  RbTreeMapLinks* p = l->parent();
  if (!p)
    return root_;
  return p->left.ptr() == n ? p->left : p->right;
}

// A node's right subtree when `right`, else its left one: the two mirror cases of every
// rebalancing step are one code path over this.
static Ptr<PtrInterface>& side(RbTreeMapLinks* l, bool right) noexcept {
  return right ? l->right : l->left;
}

// Left rotation (toLeft): x's right child y takes x's place and x becomes y's left child; the
// right rotation is its mirror.
void RbTreeMapGeneric::rotate(unsigned pos, PtrInterface* x, bool toLeft) noexcept {
  RbTreeMapLinks* xl = L(pos, x);
  Ptr<PtrInterface>& slot = slotOf(xl, x);
  Ptr<PtrInterface> y = std::move(side(xl, toLeft));
  RbTreeMapLinks* yl = L(pos, y.ptr());
  side(xl, toLeft) = std::move(side(yl, !toLeft));
  if (side(xl, toLeft))
    L(pos, side(xl, toLeft).ptr())->parentIs(xl);
  yl->parentIs(xl->parent());
  Ptr<PtrInterface> xHold = std::move(slot);
  slot = std::move(y);
  side(yl, !toLeft) = std::move(xHold);
  xl->parentIs(yl);
}

void RbTreeMapGeneric::memberNewChild(unsigned int linkPos, int unused,
                                      Ptr<PtrInterface> const& parent,
                                      Ptr<PtrInterface> const& node, bool isLeft) {
  memberNewChild(linkPos, unused, parent.ptr(), node.ptr(), isLeft);
}

void RbTreeMapGeneric::memberNewChild(unsigned int pos, int, PtrInterface* parent,
                                      PtrInterface* node, bool isLeft) {
  RbTreeMapLinks* nl = L(pos, node);
  assert(nl->isClear() && "a new tree node has clear links");
  if (!parent) {
    assert(!root_ && "only an empty tree takes a new root");
    nl->parentIs(nullptr);
    root_ = node;
  } else {
    RbTreeMapLinks* pl = L(pos, parent);
    Ptr<PtrInterface>& slot = isLeft ? pl->left : pl->right;
    assert(!slot && "the parent's child slot is taken");
    nl->parentIs(pl);
    slot = node;
  }
  nl->isRedIs(true);
  insertFixup(pos, node);
  ++members_;
  ++generation_;
}

void RbTreeMapGeneric::insertFixup(unsigned pos, PtrInterface* z) noexcept {
  for (;;) {
    RbTreeMapLinks* zl = L(pos, z);
    RbTreeMapLinks* pl = zl->parent();
    if (!pl) {
      colourIs(pos, z, false);
      return;
    }
    PtrInterface* p = N(pos, pl);
    if (!isRed(pos, p))
      return;
    RbTreeMapLinks* gl = pl->parent(); // a red parent is never the root
    PtrInterface* g = N(pos, gl);
    bool const parentIsLeft = gl->left.ptr() == p;
    PtrInterface* uncle = (parentIsLeft ? gl->right : gl->left).ptr();
    if (isRed(pos, uncle)) {
      colourIs(pos, p, false);
      colourIs(pos, uncle, false);
      colourIs(pos, g, true);
      z = g;
      continue;
    }
    if (side(pl, parentIsLeft).ptr() == z) {
      rotate(pos, p, parentIsLeft);
      std::swap(z, p);
    }
    colourIs(pos, p, false);
    colourIs(pos, g, true);
    rotate(pos, g, !parentIsLeft);
    return;
  }
}

void RbTreeMapGeneric::memberReplace(unsigned int linkPos, int unused, Ptr<PtrInterface> const& old,
                                     Ptr<PtrInterface> const& node) {
  memberReplace(linkPos, unused, old.ptr(), node.ptr());
}

void RbTreeMapGeneric::memberReplace(unsigned int pos, int, PtrInterface* old, PtrInterface* node) {
  if (old == node) {
    ++generation_;
    return;
  }
  RbTreeMapLinks* ol = L(pos, old);
  RbTreeMapLinks* nl = L(pos, node);
  assert(nl->isClear() && "a replacing node has clear links");
  Ptr<PtrInterface> hold(old); // the tree's own count is released below, after the relink
  Ptr<PtrInterface>& slot = slotOf(ol, old);
  nl->parentAndColourIs(*ol);
  nl->left = std::move(ol->left);
  nl->right = std::move(ol->right);
  if (nl->left)
    L(pos, nl->left.ptr())->parentIs(nl);
  if (nl->right)
    L(pos, nl->right.ptr())->parentIs(nl);
  slot = node;
  ol->parentAndColourClear();
  ++generation_;
}

void RbTreeMapGeneric::_memberDelG(unsigned int pos, int, PtrInterface const* cnode) {
  auto* z = const_cast<PtrInterface*>(cnode);
  RbTreeMapLinks* zl = L(pos, z);
  Ptr<PtrInterface>& zSlot = slotOf(zl, z);
  assert(zSlot.ptr() == z && "the node is in this tree");
  Ptr<PtrInterface> zHold = std::move(zSlot); // the tree's count on z, dropped at the end
  bool removedBlack;
  PtrInterface* x;         // the node that moves into the removed position, maybe null
  RbTreeMapLinks* xParent; // x's parent after the move
  if (!zl->left || !zl->right) {
    Ptr<PtrInterface> child = std::move(zl->left ? zl->left : zl->right);
    x = child.ptr();
    xParent = zl->parent();
    if (x)
      L(pos, x)->parentIs(xParent);
    zSlot = std::move(child);
    removedBlack = !zl->isRed();
  } else {
    // y, z's successor, has no left child; it takes z's place and colour.
    PtrInterface* y = zl->right.ptr();
    while (PtrInterface* l = L(pos, y)->left.ptr())
      y = l;
    RbTreeMapLinks* yl = L(pos, y);
    removedBlack = !yl->isRed();
    x = yl->right.ptr();
    Ptr<PtrInterface> yHold;
    if (yl->parent() == zl) {
      xParent = yl;
      yHold = std::move(zl->right);
    } else {
      xParent = yl->parent();
      Ptr<PtrInterface>& ySlot = xParent->left;
      yHold = std::move(ySlot);
      ySlot = std::move(yl->right);
      if (ySlot)
        L(pos, ySlot.ptr())->parentIs(xParent);
      yl->right = std::move(zl->right);
      L(pos, yl->right.ptr())->parentIs(yl);
    }
    yl->left = std::move(zl->left);
    L(pos, yl->left.ptr())->parentIs(yl);
    yl->parentAndColourIs(*zl); // z's parent and colour
    zSlot = std::move(yHold);
  }
  zl->parentAndColourClear();
  zl->left = nullptr;
  zl->right = nullptr;
  if (removedBlack)
    deleteFixup(pos, x, xParent);
  --members_;
  ++generation_;
}

void RbTreeMapGeneric::deleteFixup(unsigned pos, PtrInterface* x,
                                   RbTreeMapLinks* xParent) noexcept {
  while (xParent && !isRed(pos, x)) {
    PtrInterface* p = N(pos, xParent);
    bool const xLeft = xParent->left.ptr() == x;
    PtrInterface* w = side(xParent, xLeft).ptr(); // the sibling
    if (isRed(pos, w)) {
      colourIs(pos, w, false);
      colourIs(pos, p, true);
      rotate(pos, p, xLeft);
      w = side(xParent, xLeft).ptr();
    }
    RbTreeMapLinks* wl = L(pos, w);
    if (!isRed(pos, wl->left.ptr()) && !isRed(pos, wl->right.ptr())) {
      colourIs(pos, w, true);
      x = p;
      xParent = xParent->parent();
    } else {
      if (!isRed(pos, side(wl, xLeft).ptr())) { // the far nephew is black
        colourIs(pos, side(wl, !xLeft).ptr(), false);
        colourIs(pos, w, true);
        rotate(pos, w, !xLeft);
        w = side(xParent, xLeft).ptr();
        wl = L(pos, w);
      }
      colourIs(pos, w, isRed(pos, p));
      colourIs(pos, p, false);
      colourIs(pos, side(wl, xLeft).ptr(), false);
      rotate(pos, p, xLeft);
      x = root_.ptr();
      break;
    }
  }
  if (x)
    colourIs(pos, x, false);
}

namespace {

// Returns the black height of the subtree, or -1; counts its nodes into `count`.
int checkSubtree(unsigned pos, PtrInterface const* n, RbTreeMapLinks const* parent,
                 std::uint64_t& count) {
  if (!n)
    return 1;
  RbTreeMapLinks const* l = L(pos, n);
  if (l->parent() != parent)
    return -1;
  if (l->isRed() && (isRed(pos, l->left.ptr()) || isRed(pos, l->right.ptr())))
    return -1;
  ++count;
  int const lh = checkSubtree(pos, l->left.ptr(), l, count);
  int const rh = checkSubtree(pos, l->right.ptr(), l, count);
  if (lh < 0 || rh < 0 || lh != rh)
    return -1;
  return lh + (l->isRed() ? 0 : 1);
}

} // namespace

int RbTreeMapGeneric::orvCheckTree(unsigned int pos) const {
  PtrInterface const* r = root_.ptr();
  if (!r)
    return members_ == 0 ? 1 : -1;
  if (isRed(pos, r))
    return -1;
  std::uint64_t count = 0;
  int const h = checkSubtree(pos, r, nullptr, count);
  return count == members_ ? h : -1;
}

} // namespace Orv
