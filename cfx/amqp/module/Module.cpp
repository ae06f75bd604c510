// touchcal-cfx.so: the CFX messages' sender, loaded by a run that names a broker.
#include "cfx/amqp/CfxDestination.h"
#include "cfx/amqp/CfxModule.h"
#include "platform/Module.h"

namespace {

tc::records::Destination* destination(const tc::cfx::AmqpOptions& options,
                                      const tc::cfx::Identity& id) {
    return new tc::cfx::CfxDestination(options, id);
}

const tc::cfx::CfxModule kModule{&destination};

}  // namespace

TOUCHCAL_MODULE(kModule)
