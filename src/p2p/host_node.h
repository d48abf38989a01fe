// The single process-wide peer host, absent until start-up has created it.
#pragma once

#include <memory>

#include "p2p/libp2p/host.h"

namespace kiv::p2p {

std::shared_ptr<Host> currentNode();
void setNode(std::shared_ptr<Host> host);

}  // namespace kiv::p2p
