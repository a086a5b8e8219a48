// Asynchronous results: a coroutine on the Asio runtime that ends in a Result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"

namespace vorpex {

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

}  // namespace vorpex
