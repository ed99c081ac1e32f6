MATCH (p:Person {name: $name})-[:KNOWS*1..3]->(f:Person) WHERE f.age > 30 AND f.city STARTS WITH 'Lon' WITH f, count(*) AS c ORDER BY c DESC LIMIT 10 RETURN f.name AS name, c
MATCH (a:Account)-[t:TRANSFER]->(b:Account) WHERE t.amount >= 10000 AND t.date > date('2024-01-01') RETURN a.id, b.id, sum(t.amount) AS total ORDER BY total DESC SKIP 5 LIMIT 20
OPTIONAL MATCH (n:Movie)<-[r:ACTED_IN]-(p:Person) WHERE p.born IS NOT NULL AND r.roles CONTAINS 'Neo' RETURN n.title, collect(DISTINCT p.name) AS actors, avg(p.born) AS born
UNWIND $rows AS row MERGE (u:User {id: row.id}) ON CREATE SET u.created = timestamp(), u.name = row.name ON MATCH SET u.seen = u.seen + 1 RETURN count(u)
MATCH (n) WHERE n.score > 0.5 AND NOT n:Deleted AND n.tags IS NOT NULL WITH n, [t IN n.tags WHERE t <> '' | toLower(t)] AS tags RETURN n.id, tags, size(tags) AS k
MATCH p = shortestPath((a:City {name: 'Berlin'})-[:ROAD*..12]-(b:City {name: 'Paris'})) RETURN [x IN nodes(p) | x.name] AS route, length(p) AS hops
CREATE (a:Person {name: 'Alice', age: 31, langs: ['en', 'de']}), (b:Person {name: 'Bob', age: 29}), (a)-[:KNOWS {since: 2015}]->(b) RETURN a, b
MATCH (u:User)-[:RATED]->(m:Movie) WITH u, m, CASE WHEN m.year < 1980 THEN 'classic' WHEN m.year < 2000 THEN 'modern' ELSE 'recent' END AS era RETURN era, count(*) AS n ORDER BY n DESC
MATCH (n:Node) WHERE all(x IN n.values WHERE x > 0) AND any(y IN n.flags WHERE y = true) RETURN n.id, n.values[0], n.values[1..3], n.values[-1]
CALL db.labels() YIELD label AS l WHERE l STARTS WITH 'A' RETURN l ORDER BY l
MATCH (a)-[r]->(b) WHERE type(r) IN ['LIKES', 'LOVES'] AND a.email IS NOT NULL RETURN a.email AS email, b.name =~ '(?i)bo.*' AS matches, r.weight * 0.25 AS w
FOREACH (x IN range(1, 10) | CREATE (:Item {n: x, sq: x ^ 2, half: x / 2, rest: x % 3}) MERGE (:Bucket {id: x % 3}))
MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:OWNS]->(c:Car) WHERE c.year > 2010 } RETURN n.name, [(n)-[:OWNS]->(c) | c.model] AS cars
MATCH (n:Temp) REMOVE n:Temp, n.scratch SET n:Done, n += {finished: true}, n.count = coalesce(n.count, 0) + 1
MATCH (a:Person), (b:Person) WHERE a.name = $a AND b.name = $b CREATE (a)-[:FRIEND {weight: 0.75, note: "met at work"}]->(b) RETURN a.name, b.name
MATCH (n:Person) RETURN n.name AS name UNION ALL MATCH (m:Company) RETURN m.title AS name
MATCH (n:Person) WHERE n.age >= 18 AND n.age <= 65 RETURN n.name AS name, n.age AS age ORDER BY n.age ASC, n.name DESC LIMIT $limit
MATCH (p:Product) WHERE p.price > $min AND p.price < $max AND p.category IN $cats AND p.name =~ $pattern RETURN p.id AS id, p.name AS name, p.price AS price ORDER BY price ASC SKIP $offset LIMIT $limit
MATCH (o:Order)-[:CONTAINS]->(i:Item)<-[:SUPPLIES]-(s:Supplier) WHERE o.created >= $since AND s.country = 'DE' RETURN s.name, count(DISTINCT o) AS orders, sum(i.price * i.qty) AS revenue ORDER BY revenue DESC LIMIT 25
MATCH (e:Employee)-[:REPORTS_TO*1..]->(m:Employee {title: 'CEO'}) WITH e, size([(e)<-[:REPORTS_TO]-(x) | x]) AS reports WHERE reports > 3 RETURN e.name, reports ORDER BY reports DESC
MATCH (d:Device)-[:EMITTED]->(ev:Event) WHERE ev.ts > datetime() - duration('P1D') AND ev.level IN ['WARN', 'ERROR'] WITH d, collect(ev.code)[..5] AS codes RETURN d.id, codes
MERGE (c:City {name: $city}) MERGE (p:Person {id: $id}) ON CREATE SET p.name = $name, p.created = timestamp() MERGE (p)-[l:LIVES_IN]->(c) SET l.since = coalesce(l.since, date()) RETURN p, c
MATCH (s:Student)-[t:TOOK]->(c:Course) WITH s, avg(t.grade) AS gpa, count(c) AS courses WHERE courses >= 4 RETURN s.name, round(gpa * 100) / 100 AS gpa ORDER BY gpa DESC LIMIT 10
MATCH (a:Author)-[:WROTE]->(b:Book)-[:IN_GENRE]->(g:Genre) WHERE b.year > 1990 AND g.name IN ['Fantasy', 'SciFi'] RETURN a.name, collect(b.title) AS books, count(*) AS n
MATCH (n) WHERE id(n) IN $ids OPTIONAL MATCH (n)-[r]-() WITH n, count(r) AS degree RETURN labels(n) AS labels, n.name, degree ORDER BY degree DESC
MATCH (u:User {id: $uid})-[:FOLLOWS]->(f)-[:POSTED]->(p:Post) WHERE p.created > $cutoff AND NOT (u)-[:MUTED]->(f) RETURN p.id, p.text, f.handle ORDER BY p.created DESC LIMIT 50
WITH $points AS pts UNWIND range(0, size(pts) - 2) AS i WITH pts[i] AS a, pts[i + 1] AS b RETURN sum(sqrt((b.x - a.x) ^ 2 + (b.y - a.y) ^ 2)) AS length
MATCH (t:Ticket) WHERE t.status = 'open' AND (t.priority = 'high' OR t.age > 7) SET t.escalated = true, t.owner = CASE WHEN t.team IS NULL THEN 'triage' ELSE t.team END RETURN count(t)
MATCH (a:Airport {code: $from}), (b:Airport {code: $to}) MATCH p = allShortestPaths((a)-[:FLIGHT*..4]->(b)) RETURN [n IN nodes(p) | n.code] AS hops, reduce(c = 0, f IN relationships(p) | c + f.price) AS cost ORDER BY cost LIMIT 5
MATCH (n:Config) WHERE n.key STARTS WITH 'feature.' AND n.enabled = true RETURN n.key, n.value, n.updated ORDER BY n.key
MATCH (g:Gene)-[:ASSOCIATED_WITH {score: 0.9}]->(d:Disease) WHERE d.name CONTAINS 'cancer' WITH g, count(d) AS n WHERE n > 2 RETURN g.symbol, n ORDER BY n DESC, g.symbol
MATCH (x:Sensor) WITH x, x.readings AS r WHERE size(r) > 0 RETURN x.id, r[0] AS first, r[-1] AS last, [v IN r WHERE v > 100] AS peaks, none(v IN r WHERE v < 0) AS valid
MATCH (a)-[:LINK]->(b) WITH a, collect(b) AS outs WHERE size(outs) > 10 UNWIND outs AS o MATCH (o)-[:LINK]->(c) WHERE c <> a RETURN a.url, count(DISTINCT c) AS reach ORDER BY reach DESC LIMIT 20
MATCH (u:User) WHERE u.email =~ '.*@example\\.com' AND u.lastLogin < datetime('2023-01-01T00:00:00Z') DETACH DELETE u
