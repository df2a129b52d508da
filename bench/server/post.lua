-- wrk script: POST the tree named by $TREE to the path given on the wrk command line.
-- The service answers one request per connection; wrk reconnects after each answer.
local file = assert(io.open(os.getenv("TREE"), "rb"))
wrk.method = "POST"
wrk.body = file:read("*a")
file:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Origin"] = "http://localhost:8173"
