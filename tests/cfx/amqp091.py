#!/usr/bin/python3
"""A consumer of the broker over AMQP 0-9-1 (pika), as a factory's own clients of RabbitMQ are.

usage:
  amqp091.py PORT bind EXCHANGE QUEUE KEY...   declares EXCHANGE (a durable topic exchange,
                                               unless it is one of the broker's own, amq.*)
                                               and a durable QUEUE bound to it by each KEY
  amqp091.py PORT take QUEUE COUNT SECONDS     takes up to COUNT messages off QUEUE (acking
                                               them) within SECONDS; prints one JSON line for
                                               each: exchange, routing key, the AMQP 1.0
                                               application properties, body as text, whether
                                               it parses as JSON
  amqp091.py PORT drop EXCHANGE                deletes EXCHANGE
"""
import json
import sys
import time

import pika


def amqp10_value(data, at):
    """One AMQP 1.0 value of the kinds an application-properties map of text holds."""
    code = data[at]
    at += 1
    if code == 0x40:
        return None, at
    if code in (0xA1, 0xA3):  # str8, sym8
        n = data[at]
        return data[at + 1:at + 1 + n].decode("utf-8"), at + 1 + n
    if code in (0xB1, 0xB3):  # str32, sym32
        n = int.from_bytes(data[at:at + 4], "big")
        return data[at + 4:at + 4 + n].decode("utf-8"), at + 4 + n
    if code in (0xC1, 0xD1):  # map8, map32
        wide = code == 0xD1
        step = 4 if wide else 1
        count = int.from_bytes(data[at + step:at + 2 * step], "big")
        at += 2 * step
        result = {}
        for _ in range(count // 2):
            key, at = amqp10_value(data, at)
            result[key], at = amqp10_value(data, at)
        return result, at
    raise ValueError(f"AMQP 1.0 type 0x{code:02x} not read here")


def application_properties(headers):
    """What the sender put in its application properties. RabbitMQ's AMQP 1.0 plugin of
    Debian 12 hands them to 0-9-1 consumers encoded, in one header (a described value,
    0x00 0x53 0x74, then the map); later versions map them to headers of their own."""
    raw = headers.get("x-amqp-1.0-app-properties")
    if raw is None:
        return {k: v for k, v in headers.items() if not k.startswith("x-")}
    if raw[:3] != b"\x00\x53\x74":
        raise ValueError("x-amqp-1.0-app-properties is no application-properties section")
    return amqp10_value(raw, 3)[0]


def connect(port):
    return pika.BlockingConnection(
        pika.ConnectionParameters(host="127.0.0.1", port=port,
                                  credentials=pika.PlainCredentials("guest", "guest")))


def bind(channel, exchange, queue, keys):
    if not exchange.startswith("amq."):
        channel.exchange_declare(exchange=exchange, exchange_type="topic", durable=True)
    channel.queue_declare(queue=queue, durable=True)
    for key in keys:
        channel.queue_bind(queue=queue, exchange=exchange, routing_key=key)


def take(channel, queue, count, seconds):
    end = time.monotonic() + seconds
    taken = 0
    while taken < count and time.monotonic() < end:
        method, properties, body = channel.basic_get(queue=queue, auto_ack=True)
        if method is None:
            time.sleep(0.05)
            continue
        taken += 1
        try:
            json.loads(body.decode("utf-8"))
            parses = True
        except ValueError:
            parses = False
        print(json.dumps({
            "exchange": method.exchange,
            "routing_key": method.routing_key,
            "properties": application_properties(properties.headers or {}),
            "message_id": properties.message_id,
            "content_type": properties.content_type,
            "body": body.decode("utf-8", "replace"),
            "json": parses,
        }, default=str), flush=True)


def main():
    port = int(sys.argv[1])
    verb = sys.argv[2]
    connection = connect(port)
    channel = connection.channel()
    if verb == "bind":
        bind(channel, sys.argv[3], sys.argv[4], sys.argv[5:])
    elif verb == "take":
        take(channel, sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
    elif verb == "drop":
        channel.exchange_delete(exchange=sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
