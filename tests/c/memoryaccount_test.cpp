// Memory accounts: the limit, the thread's current account, charges that outlive both.
#include <thread>

#include <gtest/gtest.h>

#include "memoryaccount.h"

namespace {

// Makes an account the thread's current one while it lives.
class Entered
{
  public:
    explicit Entered(MEMORY_ACCOUNT *account) : m_previous(MemoryAccountEnter(account)) {}
    ~Entered() { MemoryAccountLeave(m_previous); }
    Entered(const Entered &) = delete;
    Entered &operator=(const Entered &) = delete;

  private:
    MEMORY_ACCOUNT *m_previous;
};

TEST(MemoryAccount, ReservesUpToItsLimitAndTakesEffectAtOnce)
{
    MEMORY_ACCOUNT *account = MemoryAccountCreate(100);
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(MemoryAccountReserve(account, 60));
    EXPECT_FALSE(MemoryAccountReserve(account, 41));
    EXPECT_TRUE(MemoryAccountReserve(account, 40));
    MemoryAccountSetLimit(account, 50);
    EXPECT_EQ(MemoryAccountQueryLimit(account), 50u);
    MemoryAccountRelease(account, 60);
    EXPECT_FALSE(MemoryAccountReserve(account, 11));
    EXPECT_TRUE(MemoryAccountReserve(account, 10));
    EXPECT_FALSE(MemoryAccountTakeRefusal()) << "a plain reservation keeps no refusal";
    MemoryAccountRelease(account, 50);
    MemoryAccountDestroy(account);
}

// A charge goes to the account current where its object was made, is refused past the limit
// once (the refusal kept for the thread), and is given back wherever the object ends, after
// its account's owner has dropped it.
TEST(MemoryAccount, ChargesLiveWithTheirObjects)
{
    MEMORY_ACCOUNT *account = MemoryAccountCreate(1000);
    ASSERT_NE(account, nullptr);
    auto *charge = [&] {
        const Entered entered(account);
        EXPECT_EQ(MemoryAccountQueryCurrent(), account);
        return new MemoryCharge;
    }();
    EXPECT_EQ(MemoryAccountQueryCurrent(), nullptr);
    EXPECT_TRUE(charge->add(600));
    EXPECT_FALSE(charge->add(600));
    EXPECT_TRUE(MemoryAccountTakeRefusal());
    EXPECT_FALSE(MemoryAccountTakeRefusal()) << "taken once";
    charge->settle(1200); // a change already made is kept past the limit
    EXPECT_TRUE(MemoryAccountTakeRefusal());
    EXPECT_FALSE(MemoryAccountReserve(account, 1));
    charge->settle(100);
    EXPECT_FALSE(MemoryAccountTakeRefusal());
    EXPECT_FALSE(MemoryAccountReserve(account, 901));
    std::thread([charge] { delete charge; }).join();
    EXPECT_TRUE(MemoryAccountReserve(account, 1000)) << "the charge was given back";
    MemoryAccountRelease(account, 1000);
    auto *outliving = [&] {
        const Entered entered(account);
        return new MemoryCharge;
    }();
    EXPECT_TRUE(outliving->add(10));
    MemoryAccountDestroy(account); // the owner's reference; the charge keeps the account
    delete outliving;

    MemoryCharge uncounted; // no account current: nothing counts, nothing is refused
    EXPECT_TRUE(uncounted.add(UINT64_MAX));
    uncounted.settle(UINT64_MAX);
    EXPECT_FALSE(MemoryAccountTakeRefusal());
}

} // namespace
