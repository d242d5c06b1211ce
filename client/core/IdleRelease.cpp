#include "client/core/IdleRelease.h"

#include <malloc.h>

#include <memory>

#include "client/store/orm_ExchangeClient.h"

namespace vela::core {

void ReleaseIdleResources() {
    if (const auto exchange = std::dynamic_pointer_cast<store::TORMExchange>(store::ORMExchange());
        exchange && exchange->SoapConnections)
        exchange->SoapConnections->CloseIdle();
    ::malloc_trim(0);
}

}  // namespace vela::core
