/*
 * Points the thread's engine and chunk table at one state together; nested bindings must end in
 * reverse order.
 */
#include "engine/engine_state.h"

namespace kv {

EngineBinding::EngineBinding(EngineState& state) : m_previous(engine_binding::bound) {
    engine_binding::bound = &state;
    pool_binding::chunks = &state.pool.chunks;
}

EngineBinding::~EngineBinding() {
    engine_binding::bound = m_previous;
    pool_binding::chunks = m_previous ? &m_previous->pool.chunks : nullptr;
}

}  // namespace kv
