/*
 * Text names of an order and a compressor, as "meta.json" spells them.
 */
#include "quorlin/index/index_settings.h"

namespace quorlin {

std::string_view order_name(Order order) { return order == Order::Asc ? "Asc" : "Desc"; }

std::string_view compressor_name(Compressor compressor) { return compressor == Compressor::None ? "none" : "lz4"; }

}  // namespace quorlin
