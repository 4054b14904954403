-- wrk script: every request logs in the public account as another client address (the bench
-- is the trusted proxy and names the client in X-Real-IP), so that the throttle counts many
-- addresses as in a deployment, not one hot row. Answers other than a login are counted.
local threads = {}
-- CLIENT_BASE (default 0) moves every address, so that several wrk at once use their own.
local offset = tonumber(os.getenv("CLIENT_BASE") or "0")

function setup(thread)
  thread:set("id", #threads + 1)
  table.insert(threads, thread)
end

counter = 0
bad = 0

function request()
  counter = counter + 1
  local n = offset + id * 1000003 + counter
  local address = string.format("10.%d.%d.%d", math.floor(n / 65536) % 256, math.floor(n / 256) % 256, n % 256)
  return wrk.format("GET", "/cn/tarn/tarn_userdb/tarn_userlogin0.asp?userqq=1000&userpwd=bench-public",
    { ["X-Real-IP"] = address })
end

function response(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + (thread:get("bad") or 0)
  end
  io.write(string.format("answers other than a login: %d\n", total))
end
