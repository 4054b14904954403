-- wrk script: every request signs up a number nobody used before, through the script
-- copy of the number's last digit. Answers other than "tarok" are counted and printed.
local threads = {}

-- SIGNUP_BASE (default 0) moves every number, so that runs one after another do not collide.
local offset = tonumber(os.getenv("SIGNUP_BASE") or "0")

function setup(thread)
  thread:set("base", offset + (#threads + 1) * 10000000)
  table.insert(threads, thread)
end

counter = 0
bad = 0

function request()
  counter = counter + 1
  local qq = base + counter
  local digit = tostring(qq):sub(-1)
  return wrk.format("GET", "/cn/tarn/tarn_userdb/tarn_adduser" .. digit .. ".asp?g_uUserQQ=" .. qq ..
    "&g_strUserPwd=pw" .. qq .. "&g_strUserMail=u%40x.cn&g_strBackMailName=b%40x.cn&g_dwDataSelect=3" ..
    "&g_uIntroUser=0&g_strPOP3Server=pop&g_strSMTPServer=smtp&g_strBackMailPwd=bp")
end

function response(status, headers, body)
  if body ~= "tarok" then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + (thread:get("bad") or 0)
  end
  io.write(string.format("answers other than tarok: %d\n", total))
end
