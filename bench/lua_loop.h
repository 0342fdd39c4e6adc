// A Lua 5.4 function of one argument N (the passes), compiled once from a
// chunk that returns it, for the benchmarks that set the language beside
// Lua in the same run.
#pragma once

#include <lua.hpp>
#include <stdexcept>

namespace cvd::bench {

class TLuaLoop {
 public:
  explicit TLuaLoop(const char* body) : L_(luaL_newstate()) {
    luaL_openlibs(L_);
    if (luaL_loadstring(L_, body) != LUA_OK || lua_pcall(L_, 0, 1, 0) != LUA_OK) {
      const std::runtime_error error(lua_tostring(L_, -1));
      lua_close(L_);
      throw error;
    }
    ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  }
  ~TLuaLoop() { lua_close(L_); }
  TLuaLoop(const TLuaLoop&) = delete;
  TLuaLoop& operator=(const TLuaLoop&) = delete;

  void SetGlobal(const char* name, lua_Integer value) {
    lua_pushinteger(L_, value);
    lua_setglobal(L_, name);
  }
  // Calls the function with Passes; its result as a number.
  double Run(lua_Integer passes) {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
    lua_pushinteger(L_, passes);
    if (lua_pcall(L_, 1, 1, 0) != LUA_OK) throw std::runtime_error(lua_tostring(L_, -1));
    const double value = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return value;
  }

 private:
  lua_State* L_;
  int ref_ = LUA_NOREF;
};

}  // namespace cvd::bench
