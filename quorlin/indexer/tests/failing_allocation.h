// Makes one allocation of a chosen thread fail, for tests of what an
// allocation failure leaves behind (a lock poisoned while it was held).
//
// Linking failing_allocation.cpp replaces every form of the program's
// operator new and delete with malloc and free behind a per-thread check;
// only the test program of this folder links it.
#pragma once

namespace quorlin::test {

// The next operator new on the calling thread throws std::bad_alloc (a
// nothrow form returns null); the ones after it allocate again.
void fail_next_allocation_on_this_thread();

}  // namespace quorlin::test
