// The right-nested chains of the tree (terms, expressions, AND and OR
// lists: each node a part and a Rest) are copied, compared, visited and
// freed in loops, never by recursion along Rest: a text may hold many
// thousand terms, and one stack frame per term would exhaust the stack.
#pragma once

#include <memory>

namespace cvd {

// Selects a node's copy constructor that copies its own fields but not Rest.
struct TNodeOnly {};
inline constexpr TNodeOnly kNodeOnly{};

// Self is a node-only copy of Source; the nodes after Source follow.
template <class Node>
void CopyRestChain(Node& self, const Node& source) {
  Node* last = &self;
  for (const Node* s = source.Rest.get(); s != nullptr; s = s->Rest.get()) {
    last->Rest = std::make_unique<Node>(*s, kNodeOnly);
    last = last->Rest.get();
  }
}

// Unlinks Rest node by node, so that each node goes with an empty Rest.
template <class Node>
void FreeRestChain(Node& self) noexcept {
  while (self.Rest) {
    std::unique_ptr<Node> next = std::move(self.Rest->Rest);
    self.Rest = std::move(next);
  }
}

// Same (node, node) compares two nodes' own fields.
template <class Node, class Same>
bool ChainsEqual(const Node& a, const Node& b, Same same) {
  const Node* x = &a;
  const Node* y = &b;
  for (; x != nullptr && y != nullptr; x = x->Rest.get(), y = y->Rest.get()) {
    if (!same(*x, *y)) return false;
  }
  return x == nullptr && y == nullptr;
}

// Visits each node of the chain, then its part (Part (node) accepts the
// visitor on the node's own part).
template <class Node, class Visitor, class Part>
void AcceptChain(Node& head, Visitor& visitor, Part part) {
  for (Node* n = &head; n != nullptr; n = n->Rest.get()) {
    visitor.Visit(*n);
    part(*n);
  }
}

}  // namespace cvd
